// Sources given by a URI (a network camera or a video file) and what may be shown of them.
//
// A URI source is "rtsp://…", "rtsps://…", "http://…", "https://…", "file://…", or a plain path
// of a video file (absolute, "~/…", or relative to the current folder). Credentials in a URI
// ("rtsp://user:pass@host/…") are kept where the user typed them, but never shown: every text
// that names a source or quotes an error of one goes through RedactUri / RedactCredentials.
#pragma once

#include <string>
#include <string_view>

// Whether text names a URI source (a scheme above, or a path), not a local camera.
bool IsSourceUri(std::string_view text);
// Whether the source is a video file (file:// or a plain path): it plays at its own rate and
// has an end.
bool IsFileSource(std::string_view text);
// The URI GStreamer is given: a plain path becomes an absolute file:// URI; empty when the
// path cannot be made absolute.
std::string ToGstUri(std::string_view text);

// Whether the URI holds a user name or password.
bool HasCredentials(std::string_view uri);
// The URI without its user name and password: "rtsp://user:pass@host/x" → "rtsp://host/x".
std::string RedactUri(std::string_view uri);
// text with uri's credentials taken out: the URI itself is replaced by its redacted form, its
// "user:password@" is dropped wherever it stands, and the password on its own (4 characters
// or more) becomes "***".
std::string RedactCredentials(std::string_view text, std::string_view uri);

// The URI with the password replaced by kPasswordMask, for an edit field; and back: a URI
// whose password is still kPasswordMask gets the password of original.
inline constexpr std::string_view kPasswordMask = "********";
std::string MaskPassword(std::string_view uri);
std::string UnmaskPassword(std::string_view edited, std::string_view original);
