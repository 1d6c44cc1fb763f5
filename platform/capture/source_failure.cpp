#include "source_failure.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gst/gst.h>

#include "gst_ref.h"
#include "source_uri.h"

namespace {

using Kind = SourceFailure::Kind;

bool Is(const SourceError& e, GQuark domain, int code) { return e.domain == domain && e.code == code; }

// The last line of GStreamer's debug text that says something ("Unauthorized (401), URL: ...",
// "Failed to connect. (Generic error)"); the lines before it name the source file and element.
std::string LastDebugLine(std::string_view debug)
{
    while (!debug.empty() && (debug.back() == '\n' || debug.back() == ' '))
        debug.remove_suffix(1);
    const size_t cut = debug.rfind('\n');
    std::string_view line = cut == std::string_view::npos ? debug : debug.substr(cut + 1);
    // souphttpsrc names the redirection it did not follow, mostly none.
    constexpr std::string_view kNoRedirect = ", Redirect to: (NULL)";
    if (line.ends_with(kNoRedirect))
        line.remove_suffix(kNoRedirect.size());
    // A single line is the source file's position only (gst_type_find_element_loop (): /Gst...).
    if (cut == std::string_view::npos && line.find("(): ") != std::string_view::npos)
        return {};
    return std::string(line);
}

std::string Details(const SourceError& e)
{
    std::string text = e.message;
    const std::string last = LastDebugLine(e.debug);
    if (last.empty() || last == text)
        return text;
    // "Unauthorized" with "Unauthorized (401), URL: ..." says it once.
    if (text.empty() || last.starts_with(text))
        return last;
    return text + " (" + last + ")";
    return text;
}

// decodebin lists what it found no decoder for as "Missing decoder: NAME (CAPS)", one a line.
// A video or picture format among them has no decoder; only others (sound): no video at all.
SourceFailure FromMissingDecoders(const SourceError& e, SourceFailure failure)
{
    constexpr std::string_view kMissing = "Missing decoder: ";
    bool any = false;
    std::string_view debug = e.debug;
    for (size_t at = debug.find(kMissing); at != std::string_view::npos; at = debug.find(kMissing, at + 1)) {
        any = true;
        std::string_view line = debug.substr(at + kMissing.size());
        line = line.substr(0, line.find('\n'));
        const size_t open = line.rfind(" (");
        const std::string_view name = open == std::string_view::npos ? line : line.substr(0, open);
        const std::string_view caps = open == std::string_view::npos ? std::string_view() : line.substr(open + 2);
        if (caps.starts_with("video/") || caps.starts_with("image/")) {
            failure.kind = Kind::NoDecoder;
            failure.subject = std::string(name);
            return failure;
        }
    }
    failure.kind = any ? Kind::NotVideo : Kind::NoDecoder;
    return failure;
}

std::string PathOfFileSource(std::string_view uri)
{
    const std::string gstUri = ToGstUri(uri);
    if (gstUri.empty())
        return {};
    GError* raw = nullptr;
    GCharPtr path(g_filename_from_uri(gstUri.c_str(), nullptr, &raw));
    GErrorPtr error(raw);
    return path ? std::string(path.get()) : std::string();
}

int DefaultPort(std::string_view scheme)
{
    if (scheme == "rtsp" || scheme == "rtspt")
        return 554;
    if (scheme == "rtsps")
        return 322;
    if (scheme == "https")
        return 443;
    return 80;
}

// Connects to one address, waiting at most timeoutMs; 0 when it took the connection, else errno.
int TryConnect(const addrinfo& address, int timeoutMs)
{
    const int fd = ::socket(address.ai_family, address.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, address.ai_protocol);
    if (fd < 0)
        return errno;
    int result = 0;
    if (::connect(fd, address.ai_addr, address.ai_addrlen) != 0) {
        result = errno;
        if (result == EINPROGRESS) {
            pollfd p{fd, POLLOUT, 0};
            const int n = ::poll(&p, 1, timeoutMs);
            if (n == 0) {
                result = ETIMEDOUT;
            } else if (n < 0) {
                result = errno;
            } else {
                socklen_t length = sizeof result;
                if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &result, &length) != 0)
                    result = errno;
            }
        }
    }
    ::close(fd);
    return result;
}

}  // namespace

SourceFailure ClassifySourceError(const SourceError& e)
{
    SourceFailure failure;
    failure.details = Details(e);
    const GQuark resource = GST_RESOURCE_ERROR, stream = GST_STREAM_ERROR, core = GST_CORE_ERROR;
    if (Is(e, resource, GST_RESOURCE_ERROR_NOT_AUTHORIZED) || e.debug.find("(401)") != std::string::npos)
        failure.kind = Kind::Unauthorized;
    else if (Is(e, core, GST_CORE_ERROR_MISSING_PLUGIN) || Is(e, stream, GST_STREAM_ERROR_CODEC_NOT_FOUND))
        failure = FromMissingDecoders(e, failure);
    else if (Is(e, stream, GST_STREAM_ERROR_TYPE_NOT_FOUND) || Is(e, stream, GST_STREAM_ERROR_WRONG_TYPE))
        failure.kind = Kind::NotVideo;
    else if (Is(e, stream, GST_STREAM_ERROR_DEMUX) || Is(e, stream, GST_STREAM_ERROR_DECODE) ||
             Is(e, stream, GST_STREAM_ERROR_FORMAT))
        failure.kind = Kind::Undecodable;
    else if (Is(e, resource, GST_RESOURCE_ERROR_NOT_FOUND) || e.debug.find("(404)") != std::string::npos)
        failure.kind = Kind::NotFound;
    return failure;
}

SourceFailure CheckFileSource(std::string_view uri)
{
    SourceFailure failure;
    if (!IsFileSource(uri))
        return failure;
    const std::string path = PathOfFileSource(uri);
    if (path.empty())
        return failure;   // GStreamer tells what is wrong with the URI
    struct stat st {};
    // stat, not open: it follows a link to the file it names, and never waits for a writer.
    if (::stat(path.c_str(), &st) != 0) {
        const int error = errno;
        if (error == ENOENT || error == ENOTDIR) {
            failure.kind = Kind::NotFound;
            failure.details = "No such file \"" + path + "\"";
        } else {
            failure.details = "\"" + path + "\": " + std::strerror(error);
        }
        return failure;
    }
    if (!S_ISREG(st.st_mode)) {
        failure.kind = Kind::NotRegularFile;
        failure.subject = path;
        failure.details = "\"" + path + "\" is not a regular file";
    }
    return failure;
}

SourceFailure DiagnoseNetworkSource(std::string_view uri, int timeoutMs)
{
    SourceFailure failure;
    if (!IsSourceUri(uri) || IsFileSource(uri))
        return failure;
    GstUri* parsed = gst_uri_from_string(std::string(uri).c_str());
    if (!parsed)
        return failure;
    const char* scheme = gst_uri_get_scheme(parsed);
    const char* hostText = gst_uri_get_host(parsed);
    const std::string host = hostText ? hostText : "";
    const guint givenPort = gst_uri_get_port(parsed);
    const int port = givenPort == GST_URI_NO_PORT ? DefaultPort(scheme ? scheme : "") : static_cast<int>(givenPort);
    gst_uri_unref(parsed);
    if (host.empty())
        return failure;
    const std::string where = (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + std::to_string(port);

    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int resolved = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
    if (resolved != 0) {
        if (resolved == EAI_NONAME || resolved == EAI_AGAIN || resolved == EAI_FAIL
#ifdef EAI_NODATA
            || resolved == EAI_NODATA
#endif
        ) {
            failure.kind = Kind::HostNotFound;
            failure.subject = host;
        }
        failure.details = host + ": " + ::gai_strerror(resolved);
        return failure;
    }
    int error = 0;
    for (const addrinfo* a = found; a; a = a->ai_next) {
        error = TryConnect(*a, timeoutMs);
        if (error == 0)
            break;
    }
    ::freeaddrinfo(found);
    if (error == 0)
        return failure;   // the port takes connections: the stream itself failed
    failure.subject = where;
    failure.details = where + ": " + std::strerror(error);
    if (error == ECONNREFUSED)
        failure.kind = Kind::Refused;
    else if (error == ETIMEDOUT || error == EHOSTUNREACH || error == ENETUNREACH || error == EHOSTDOWN)
        failure.kind = Kind::NoAnswer;
    return failure;
}

SourceFailure ExplainSourceFailure(std::string_view uri, const SourceError& error, int networkTimeoutMs)
{
    if (SourceFailure file = CheckFileSource(uri); file.kind != Kind::Unknown)
        return file;
    SourceFailure failure = ClassifySourceError(error);
    if (failure.kind != Kind::Unknown || !IsSourceUri(uri) || IsFileSource(uri))
        return failure;
    SourceFailure network = DiagnoseNetworkSource(uri, networkTimeoutMs);
    if (network.kind == Kind::Unknown)
        return failure;
    if (!error.message.empty())
        network.details += " (" + error.message + ")";
    return network;
}
