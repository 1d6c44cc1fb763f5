// Why a network camera or a video file could not be watched, in terms a user can act on: a
// wrong user name or password, a host name that does not resolve, a camera that refuses the
// connection or does not answer, a format without a decoder, a file that holds no video.
//
// GStreamer's own texts often do not say (an HTTP camera behind a closed port fails with
// "Internal data stream error.", and rtspsrc says "Failed to connect." for a closed port and for
// a host that does not exist alike), so a failure of a network source that its error leaves
// unexplained is looked at once more by the program itself: the host name resolved, the port
// connected to. That may take seconds: never on the user-interface thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct SourceFailure {
    enum class Kind {
        Unknown,          // nothing more to say than the technical text
        Unauthorized,     // the camera refused the user name or password (401)
        HostNotFound,     // the host name does not resolve; subject: the host
        Refused,          // nothing listens on the port; subject: host:port
        NoAnswer,         // the host does not answer on the port; subject: host:port
        NoDecoder,        // a video format without a decoder; subject: the format's name (may be empty)
        NotVideo,         // the source holds no video (a text file, sound only)
        Undecodable,      // a video that cannot be read (damaged, or its container not understood)
        NotFound,         // no such file, or no such stream on the server
        NotRegularFile,   // a FIFO, a device or a folder named as a video file; subject: the path
    };
    Kind kind = Kind::Unknown;
    std::string subject;
    std::string details;   // the technical text (English), credentials not taken out yet
};

// GStreamer's error of a failed source, as its bus posted it.
struct SourceError {
    uint32_t domain = 0;   // the GError's domain (a GQuark), 0 when there was no error message
    int code = 0;
    std::string message;   // the GError's text
    std::string debug;     // the message's debug text
};

// What the error alone says. details: the error's text with the debug text's last line.
SourceFailure ClassifySourceError(const SourceError& error);

// For a file source (file:// or a path): a failure when the path is not there or is not a
// regular file, looked at without opening it (a FIFO without a writer would block an open for
// ever). Kind::Unknown when the file may be opened, and for every other source.
SourceFailure CheckFileSource(std::string_view uri);

// For a network source (rtsp, rtsps, http, https): resolves the URI's host and connects to its
// port (the scheme's default when none is given), waiting at most timeoutMs for the connection.
// HostNotFound, Refused or NoAnswer; Unknown when the port takes the connection, or for other
// sources. Blocks: off the user-interface thread only.
SourceFailure DiagnoseNetworkSource(std::string_view uri, int timeoutMs);

// The failure of a connection that did not deliver: the error classified, a file source's
// path checked, a network source's host and port tried when the error does not say why.
SourceFailure ExplainSourceFailure(std::string_view uri, const SourceError& error, int networkTimeoutMs);
