#include "source_uri.h"

#include <array>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include <gst/gst.h>

#include "gst_ref.h"

namespace {

constexpr std::array<std::string_view, 5> kNetworkSchemes{"rtsp://", "rtsps://", "http://", "https://", "rtspt://"};
constexpr std::string_view kFileScheme = "file://";
constexpr size_t kShortestRedactedPassword = 4;

bool StartsWithNoCase(std::string_view text, std::string_view prefix)
{
    if (text.size() < prefix.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i])
            return false;
    }
    return true;
}

bool IsNetworkUri(std::string_view text)
{
    for (std::string_view scheme : kNetworkSchemes)
        if (StartsWithNoCase(text, scheme))
            return true;
    return false;
}

// Where the user information of a URI stands: [begin, end) before the "@" of the authority.
struct UserInfo {
    size_t begin = 0;     // just after "//"
    size_t end = 0;       // the "@"
    size_t colon = std::string_view::npos;   // between user and password, or npos
};

std::optional<UserInfo> FindUserInfo(std::string_view uri)
{
    const size_t slashes = uri.find("://");
    if (slashes == std::string_view::npos)
        return std::nullopt;
    const size_t begin = slashes + 3;
    size_t authorityEnd = uri.find_first_of("/?#", begin);
    if (authorityEnd == std::string_view::npos)
        authorityEnd = uri.size();
    // The last "@" of the authority ends the user information (a password may hold "@" when
    // the user typed it unescaped).
    const size_t at = uri.substr(0, authorityEnd).rfind('@');
    if (at == std::string_view::npos || at < begin)
        return std::nullopt;
    UserInfo info{begin, at, uri.substr(0, at).find(':', begin)};
    return info;
}

void ReplaceAll(std::string& text, std::string_view what, std::string_view with)
{
    if (what.empty())
        return;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
}

}  // namespace

bool IsSourceUri(std::string_view text)
{
    return !text.empty() && (IsNetworkUri(text) || IsFileSource(text));
}

bool IsFileSource(std::string_view text)
{
    if (text.empty() || IsNetworkUri(text))
        return false;
    if (StartsWithNoCase(text, kFileScheme))
        return true;
    // Any other "scheme://" is not a path.
    const size_t slashes = text.find("://");
    return slashes == std::string_view::npos;
}

std::string ToGstUri(std::string_view text)
{
    if (!IsFileSource(text) || StartsWithNoCase(text, kFileScheme))
        return std::string(text);
    std::string path(text);
    if (path.rfind("~/", 0) == 0)
        if (const char* home = std::getenv("HOME"))
            path = std::string(home) + path.substr(1);
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    if (ec)
        return {};
    GCharPtr uri(gst_filename_to_uri(absolute.c_str(), nullptr));
    return uri ? std::string(uri.get()) : std::string();
}

bool HasCredentials(std::string_view uri)
{
    return FindUserInfo(uri).has_value();
}

std::string RedactUri(std::string_view uri)
{
    const auto info = FindUserInfo(uri);
    if (!info)
        return std::string(uri);
    return std::string(uri.substr(0, info->begin)) + std::string(uri.substr(info->end + 1));
}

std::string RedactCredentials(std::string_view text, std::string_view uri)
{
    std::string out(text);
    const auto info = FindUserInfo(uri);
    if (!info)
        return out;
    ReplaceAll(out, uri, RedactUri(uri));
    // "user:pass@" as an element may quote it, then the password on its own. A password of a
    // few characters would match ordinary words of the text; it is not worth a secret anyway.
    ReplaceAll(out, uri.substr(info->begin, info->end + 1 - info->begin), "");
    if (info->colon != std::string_view::npos) {
        const std::string_view password = uri.substr(info->colon + 1, info->end - info->colon - 1);
        if (password.size() >= kShortestRedactedPassword)
            ReplaceAll(out, password, "***");
    }
    return out;
}

std::string MaskPassword(std::string_view uri)
{
    const auto info = FindUserInfo(uri);
    if (!info || info->colon == std::string_view::npos)
        return std::string(uri);
    return std::string(uri.substr(0, info->colon + 1)) + std::string(kPasswordMask) + std::string(uri.substr(info->end));
}

std::string UnmaskPassword(std::string_view edited, std::string_view original)
{
    const auto info = FindUserInfo(edited);
    const auto old = FindUserInfo(original);
    if (!info || info->colon == std::string_view::npos || !old || old->colon == std::string_view::npos)
        return std::string(edited);
    if (edited.substr(info->colon + 1, info->end - info->colon - 1) != kPasswordMask)
        return std::string(edited);
    const std::string_view password = original.substr(old->colon + 1, old->end - old->colon - 1);
    return std::string(edited.substr(0, info->colon + 1)) + std::string(password) + std::string(edited.substr(info->end));
}
