/*
 * Reads and writes single settings of an INI profile, and leaves the user's comments, order and
 * spelling of the other lines alone. Each ProfileFile call opens the file anew: ReadWholeFile
 * loads it, Locate walks it with LineCursor and Classify, and for a write ReplaceValue builds the
 * new text, which ReplaceFileAtomically renames over the old file. ProfileSnapshot parses a text
 * once by the same line rules and answers lookups from memory. Names compare without regard to
 * ASCII case, and the first match counts. Failed reads give the caller's default, failed writes
 * return false. The remaining functions locate and create folders and report on a profile's access
 * and secrecy.
 */
#include "profile_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <optional>

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";
constexpr size_t kMaxFileBytes = ProfileFile::kMaxFileBytes;

// A fixed set instead of isspace, so the locale has no say. "\r" belongs to it, which lets lines
// with CRLF ends trim like others; "\n" does not, as LineCursor has already split there.
bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

std::string_view Trim(std::string_view s)
{
    while (!s.empty() && IsBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back()))
        s.remove_suffix(1);
    return s;
}

// Bytes outside A to Z stay as they are, so the letters of UTF-8 names beyond ASCII must match
// exactly.
char AsciiLower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool SameName(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (AsciiLower(a[i]) != AsciiLower(b[i]))
            return false;
    return true;
}

bool HasLineBreakOrNul(std::string_view s)
{
    // The length is given because the set contains a NUL, which would otherwise end it early.
    return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// Blank ends are refused because Classify trims the names it reads: such a name could be written
// but never found again. A line break would split the written line in two.
bool ValidName(std::string_view name)
{
    return !name.empty() && !HasLineBreakOrNul(name) && !IsBlank(name.front()) && !IsBlank(name.back());
}

bool ValidSection(std::string_view section)
{
    return ValidName(section) && section.find(']') == std::string_view::npos;
}

bool ValidKey(std::string_view key)
{
    // The first "=" ends a key when read, so a key containing one would come back shorter. A
    // leading ";" would turn the line into a comment, and a leading "[" could turn it into a
    // section.
    return ValidName(key) && key.find('=') == std::string_view::npos && key.front() != '[' &&
           key.front() != ';';
}

// ---- reading the file ---------------------------------------------------------------------

enum class ReadResult { Ok, Missing, Failed };

// Missing and Failed must stay apart: WriteValue starts a new file for the first and refuses to
// write for the second. Unless the result is Ok, out is empty and info untouched.
ReadResult ReadWholeFile(const std::string& path, std::string& out, struct stat* info = nullptr)
{
    out.clear();
    if (path.empty())
        return ReadResult::Missing;
    // O_NONBLOCK: a FIFO in the file's place must not hang the program; it is refused below.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return (errno == ENOENT || errno == ENOTDIR) ? ReadResult::Missing : ReadResult::Failed;
    // Asked of the open descriptor, not the path, so the answer is about the very file that is
    // read below.
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) > kMaxFileBytes) {
        ::close(fd);
        return ReadResult::Failed;
    }
    ReadResult result = ReadResult::Ok;
    // Running out of memory is caught here, so the descriptor is still closed below.
    try {
        out.resize(static_cast<size_t>(st.st_size));
        size_t filled = 0;
        for (;;) {
            if (filled == out.size()) {
                // The buffer may grow to one byte past the limit. A file of exactly the limit then
                // ends with that byte unfilled and passes, while a larger one fills it and is
                // refused after the loop.
                if (out.size() >= kMaxFileBytes + 1)
                    break;
                // The file may have grown since fstat; read on until the end.
                out.resize(std::min(out.size() + 4096, kMaxFileBytes + 1));
            }
            const ssize_t n = ::read(fd, out.data() + filled, out.size() - filled);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                result = ReadResult::Failed;
                break;
            }
            if (n == 0)
                break;
            filled += static_cast<size_t>(n);
        }
        // Drops the spare room that was added to look for the end, or the rest of a file that
        // shrank meanwhile.
        out.resize(filled);
        if (filled > kMaxFileBytes)
            result = ReadResult::Failed;
    } catch (const std::exception&) {
        result = ReadResult::Failed;
    }
    ::close(fd);
    if (result != ReadResult::Ok)
        out.clear();
    else if (info)
        *info = st;
    return result;
}

// ---- finding a section and a key ----------------------------------------------------------

struct Line {
    size_t begin;      // first byte of the line
    size_t textEnd;    // the "\n" ending the line, or the end of the file
    size_t next;       // first byte after the "\n"
};

// Other is a line with text but no "=" that is neither a comment nor a closed section header.
// Lookups pass over it and writes keep it.
enum class LineKind { Blank, Comment, Section, Setting, Other };

struct Classified {
    LineKind kind;
    std::string_view name;    // section name or key, trimmed
    size_t valueBegin = 0;    // Setting: offset of the value's first non-blank byte
    size_t valueEnd = 0;      // Setting: offset after the value's last non-blank byte
};

class LineCursor {
public:
    LineCursor(std::string_view text, size_t start) : m_text(text), m_pos(start) {}
    bool Next(Line& line)
    {
        // A final "\n" is not followed by an empty extra line. A last line without "\n" has
        // textEnd and next both at the end of the text.
        if (m_pos >= m_text.size())
            return false;
        const size_t nl = m_text.find('\n', m_pos);
        line.begin = m_pos;
        line.textEnd = nl == std::string_view::npos ? m_text.size() : nl;
        line.next = nl == std::string_view::npos ? m_text.size() : nl + 1;
        m_pos = line.next;
        return true;
    }

private:
    std::string_view m_text;
    size_t m_pos;
};

Classified Classify(std::string_view text, const Line& line)
{
    const std::string_view raw = text.substr(line.begin, line.textEnd - line.begin);
    const std::string_view t = Trim(raw);
    if (t.empty())
        return {LineKind::Blank, {}};
    if (t.front() == ';')
        return {LineKind::Comment, {}};
    if (t.front() == '[') {
        // The last "]" closes the name, so "[a]b] x" names the section "a]b" and the rest is
        // ignored. Without a "]" the line goes on to the "=" test like any other.
        const size_t close = t.rfind(']');
        if (close != std::string_view::npos)
            return {LineKind::Section, Trim(t.substr(1, close - 1))};
    }
    const size_t eq = raw.find('=');
    if (eq == std::string_view::npos)
        return {LineKind::Other, {}};
    Classified c{LineKind::Setting, Trim(raw.substr(0, eq))};
    // Offsets count from the start of the whole text, so that ReplaceValue can cut there. For "Key
    // = 5 " at offset 0 the "=" is at 4, b moves from 5 to 6 and e from 8 to 7, leaving just "5".
    size_t b = line.begin + eq + 1;
    size_t e = line.textEnd;
    while (b < e && IsBlank(text[b]))
        ++b;
    while (e > b && IsBlank(text[e - 1]))
        --e;
    c.valueBegin = b;
    c.valueEnd = e;
    return c;
}

struct Location {
    bool sectionFound = false;
    bool keyFound = false;
    Line keyLine{};          // keyFound: the line of the key
    Classified key{};        // keyFound: its parts
    size_t insertAt = 0;     // sectionFound, !keyFound: where a new key line goes
};

Location Locate(std::string_view text, size_t start, std::string_view section, std::string_view key)
{
    Location loc;
    LineCursor cursor(text, start);
    Line line{};
    while (cursor.Next(line)) {
        const Classified c = Classify(text, line);
        // Lines before the wanted section only matter as possible headers.
        if (!loc.sectionFound) {
            if (c.kind == LineKind::Section && SameName(c.name, section)) {
                loc.sectionFound = true;
                loc.insertAt = line.next;
            }
            continue;
        }
        // The next header ends the search, whatever its name; a second section of the same name
        // further down is not looked at.
        if (c.kind == LineKind::Section)
            break;
        if (c.kind == LineKind::Setting && SameName(c.name, key)) {
            loc.keyFound = true;
            loc.keyLine = line;
            loc.key = c;
            return loc;
        }
        // Blank lines and comments do not move the place. In "[A]", "x=1", an empty line, ";
        // note", "[B]" a new key of A goes right after "x=1", and the note stays next to B.
        if (c.kind == LineKind::Setting || c.kind == LineKind::Other)
            loc.insertAt = line.next;
    }
    return loc;
}

// A byte order mark left in place would stick to the first line, and a "[Section]" there would not
// be recognised.
size_t BodyStart(std::string_view text)
{
    return text.starts_with(kBom) ? kBom.size() : 0;
}

// The value of a setting line: without a pair of enclosing quotes, cut at a NUL byte.
std::string_view StoredValue(std::string_view text, const Classified& line)
{
    std::string_view value = text.substr(line.valueBegin, line.valueEnd - line.valueBegin);
    // Just one pair comes off, which undoes EncodeValue: "'a'" in double quotes gives 'a' with its
    // single quotes. The size test keeps a lone quote from counting as both ends.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        value = value.substr(1, value.size() - 2);
    const size_t nul = value.find('\0');
    if (nul != std::string_view::npos)
        value = value.substr(0, nul);
    return value;
}

std::string LowerName(std::string_view name)
{
    std::string lower(name);
    for (char& c : lower)
        c = AsciiLower(c);
    return lower;
}

// No value means an invalid name, an unreadable file or an absent key. A key set to nothing gives
// an empty text instead, which GetString returns as it is and GetInt answers with the default.
std::optional<std::string> ReadValue(const std::string& path, std::string_view section, std::string_view key)
{
    if (!ValidSection(section) || !ValidKey(key))
        return std::nullopt;
    std::string text;
    if (ReadWholeFile(path, text) != ReadResult::Ok)
        return std::nullopt;
    const Location loc = Locate(text, BodyStart(text), section, key);
    if (!loc.keyFound)
        return std::nullopt;
    // Copied, because the view points into text, which ends with this function.
    return std::string(StoredValue(text, loc.key));
}

// Leading decimal number with optional sign; no digits give 0; out of range saturates.
int32_t ParseLeadingInt(std::string_view s)
{
    size_t i = 0;
    while (i < s.size() && IsBlank(s[i]))
        ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        negative = s[i] == '-';
        ++i;
    }
    int64_t magnitude = 0;
    // The negative side reaches one further: 2147483648 against 2147483647. The 64-bit magnitude
    // is below the limit before each step, so multiplying by ten cannot overflow; "99999999999"
    // stops at 2147483647 and "12abc" gives 12.
    const int64_t limit = negative ? -static_cast<int64_t>(INT32_MIN) : INT32_MAX;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
        magnitude = magnitude * 10 + (s[i] - '0');
        if (magnitude >= limit) {
            magnitude = limit;    // the remaining digits cannot bring it back in range
            break;
        }
    }
    return static_cast<int32_t>(negative ? -magnitude : magnitude);
}

// ---- writing the file ---------------------------------------------------------------------

std::string EncodeValue(std::string_view value)
{
    // Two kinds of value would not survive reading: blanks at the ends are trimmed by Classify,
    // and an enclosing pair of quotes is removed by StoredValue. Both get an outer pair of double
    // quotes. Quotes inside need no escape, as reading looks only at the two ends.
    const bool blankEnds = !value.empty() && (IsBlank(value.front()) || IsBlank(value.back()));
    const bool quoted = value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
                        value.back() == value.front();
    if (!blankEnds && !quoted)
        return std::string(value);
    std::string out;
    out.reserve(value.size() + 2);
    out += '"';
    out += value;
    out += '"';
    return out;
}

std::string_view LineEndOf(std::string_view text)
{
    // The first line decides for the whole file; a text without a line break gets "\n".
    const size_t nl = text.find('\n');
    return (nl != std::string_view::npos && nl > 0 && text[nl - 1] == '\r') ? "\r\n" : "\n";
}

// Returns the whole new text for one of three cases: the key exists and its value is exchanged,
// only the section exists and gains a line, or both are appended at the end. The encoded value
// must already have passed EncodeValue.
std::string ReplaceValue(std::string_view text, std::string_view section, std::string_view key,
                         std::string_view encoded)
{
    const size_t body = BodyStart(text);
    const Location loc = Locate(text, body, section, key);
    const std::string_view eol = LineEndOf(text);
    std::string out;
    out.reserve(text.size() + section.size() + key.size() + encoded.size() + 16);
    if (loc.keyFound) {
        // The old value and blanks after it go; a CR of a CRLF line end stays.
        size_t rest = loc.keyLine.textEnd;
        if (rest > loc.key.valueEnd && text[rest - 1] == '\r')
            --rest;
        // Everything up to the value stays, so the key keeps the file's spelling and the spacing
        // around "=".
        out.append(text.substr(0, loc.key.valueBegin));
        out.append(encoded);
        out.append(text.substr(rest));
        return out;
    }
    std::string entry;
    entry.append(key).append("=").append(encoded).append(eol);
    if (loc.sectionFound) {
        out.append(text.substr(0, loc.insertAt));
        if (loc.insertAt == text.size() && !text.ends_with('\n'))
            out.append(eol);    // the section's last line ended the file without a line end
        out.append(entry);
        out.append(text.substr(loc.insertAt));
        return out;
    }
    out.append(text);
    // A text that is empty or holds only a byte order mark starts with the header directly,
    // without a blank line.
    if (text.size() > body) {
        if (!text.ends_with('\n'))
            out.append(eol);
        // One blank line between the old last section and the new one.
        std::string_view lines(out);
        // After "x=1\n" the last line is "x=1", so a blank line is added; after "x=1\n\n" it is
        // empty and none is. These views point into out and must not be used once out is appended
        // to.
        lines = lines.substr(body, lines.size() - 1 - body);    // without the final "\n"
        const size_t lastBreak = lines.rfind('\n');
        const std::string_view lastLine = lastBreak == std::string_view::npos ? lines : lines.substr(lastBreak + 1);
        if (!Trim(lastLine).empty())
            out.append(eol);
    }
    out.append("[").append(section).append("]").append(eol);
    out.append(entry);
    return out;
}

bool WriteAll(int fd, std::string_view data)
{
    // write may take only part of the data, so the loop goes on with the rest. A result of 0
    // counts as failure, since repeating it might never end.
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (n == 0)
            return false;
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

// The file a write replaces: the target of a symbolic link, else the path itself.
std::string ResolveTarget(const std::string& path)
{
    struct stat st {};
    // Renaming over a symbolic link would replace the link and leave the file it points to
    // unchanged, so the real file is looked up first.
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        if (char* real = ::realpath(path.c_str(), nullptr)) {
            // realpath allocated the buffer with malloc, hence the copy and the free.
            std::string resolved(real);
            std::free(real);
            return resolved;
        }
    }
    return path;
}

// A file the user made read-only: no write permission for us, or none for anybody (which a
// privileged user's access check would not show). Renaming a new file over it would replace it.
bool IsReadOnly(const std::string& path, const struct stat& st)
{
    if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
        return true;
    // Other errors of access do not mean read-only; they are left to the write itself to meet.
    return ::access(path.c_str(), W_OK) != 0 && (errno == EACCES || errno == EROFS);
}

constexpr mode_t kSecretMode = S_IRUSR | S_IWUSR;

// Puts data into a new file beside target and renames it over target. A secret file is
// readable and writable by its owner only (0600) from its first byte on.
bool ReplaceFileAtomically(const std::string& target, std::string_view data, const struct stat* old, bool secret)
{
    const size_t slash = target.rfind('/');
    // The new file must lie in the target's own folder, as rename cannot cross file systems. A
    // target such as "/x.ini" keeps "/" as its folder instead of an empty text, and a bare name
    // means ".".
    const std::string dir = slash == std::string::npos ? std::string(".") : target.substr(0, slash == 0 ? 1 : slash);
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    if (base.empty())
        return false;

    // The counter separates the threads of this process and the process id separates processes.
    // O_EXCL catches what is left, such as a file remaining from an earlier process with the same
    // id; the next number is then tried, up to 100 times.
    static std::atomic<unsigned> counter{0};
    std::string temp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = (slash == std::string::npos ? std::string() : target.substr(0, slash + 1)) + "." + base + ".tmp-" +
               std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
        // 0666 lets the umask decide the mode of a new file, as for any file the user creates.
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, secret ? kSecretMode : 0666);
        if (fd < 0 && errno != EEXIST)
            return false;
    }
    if (fd < 0)
        return false;

    bool ok = true;
    // The umask may have taken bits from the mode given to open, so the old file's mode is set
    // outright. Secrecy goes before the old mode: a 0644 profile becomes 0600 once it holds a
    // credential. A new file without one keeps what the umask left.
    if (old || secret) {
        if (::fchmod(fd, secret ? kSecretMode : old->st_mode & 07777) != 0)
            ok = false;
    }
    if (old) {
        if (ok && (old->st_uid != ::geteuid() || old->st_gid != ::getegid())) {
            // Only a privileged user can hand the file back to its owner; others keep their own.
            [[maybe_unused]] const int ignored = ::fchown(fd, old->st_uid, old->st_gid);
        }
    }
    // The data must reach the disk before the rename. Otherwise a crash could leave the profile's
    // name on an empty or partial file, with the old contents gone.
    ok = ok && WriteAll(fd, data) && ::fsync(fd) == 0;
    // close can report a write error that came late, so its result counts as well.
    if (::close(fd) != 0)
        ok = false;
    if (ok && ::rename(temp.c_str(), target.c_str()) != 0)
        ok = false;
    if (!ok) {
        ::unlink(temp.c_str());
        return false;
    }
    // Make the rename itself durable. The new file is in place already, so a failure here
    // does not make the write fail.
    const int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return true;
}

bool WriteValue(const std::string& path, std::string_view section, std::string_view key, std::string_view value,
                ProfileFile::MissingFolder folder)
{
    // A line break in the value would add lines of its own to the profile, and a NUL would cut the
    // value when read back.
    if (path.empty() || !ValidSection(section) || !ValidKey(key) || HasLineBreakOrNul(value))
        return false;
    try {
        // Resolved before anything else, so that the folder, the read, the permission test and the
        // rename concern the same file.
        const std::string target = ResolveTarget(path);
        if (folder == ProfileFile::MissingFolder::Create) {
            const size_t slash = target.rfind('/');
            // A slash at position 0 means the root folder, which needs no making.
            if (slash != std::string::npos && slash > 0 && !MakeMissingFolders(target.substr(0, slash)))
                return false;
        }
        std::string text;
        struct stat old {};
        const ReadResult read = ReadWholeFile(target, text, &old);
        if (read == ReadResult::Failed)
            return false;    // never replace a file whose contents we could not see
        if (read == ReadResult::Ok && IsReadOnly(target, old))
            return false;
        // A missing file leaves text empty, and the result is then just the header and the one
        // setting.
        const std::string updated = ReplaceValue(text, section, key, EncodeValue(value));
        // Secrecy is judged by the whole new text, so writing an unrelated key also tightens the
        // mode of a file whose credential stands elsewhere.
        return ReplaceFileAtomically(target, updated, read == ReadResult::Ok ? &old : nullptr,
                                     ProfileTextHoldsCredential(updated));
    } catch (const std::exception&) {
        return false;
    }
}

// ---- UTF-8 and wide text ------------------------------------------------------------------

std::wstring Utf8ToWide(std::string_view s)
{
    std::wstring out;
    out.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) {
        const auto b0 = static_cast<unsigned char>(s[i]);
        if (b0 < 0x80) {
            out += static_cast<wchar_t>(b0);
            ++i;
            continue;
        }
        size_t len = 0;
        char32_t cp = 0;
        char32_t min = 0;
        // A first byte outside these ranges, such as a stray continuation byte, 0xC0, 0xC1 or 0xF5
        // and above, leaves len at 0 and is treated as invalid below.
        if (b0 >= 0xC2 && b0 <= 0xDF) {
            len = 2; cp = b0 & 0x1F; min = 0x80;
        } else if (b0 >= 0xE0 && b0 <= 0xEF) {
            len = 3; cp = b0 & 0x0F; min = 0x800;
        } else if (b0 >= 0xF0 && b0 <= 0xF4) {
            len = 4; cp = b0 & 0x07; min = 0x10000;
        }
        // k ends at len only when all continuation bytes were there. For E2 82 AC, cp goes from 2
        // to 130 to 8364, which is U+20AC, the euro sign.
        size_t k = 1;
        for (; len && k < len && i + k < s.size(); ++k) {
            const auto b = static_cast<unsigned char>(s[i + k]);
            if ((b & 0xC0) != 0x80)
                break;
            cp = (cp << 6) | (b & 0x3F);
        }
        // min refuses overlong forms: E0 80 80 decodes to 0, below the 0x800 that three bytes must
        // reach. Surrogates and numbers above U+10FFFF are no characters either.
        if (len == 0 || k != len || cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            out += L'\uFFFD';
            // Moving on by one byte keeps valid text after a broken sequence: E2 82 41 gives two
            // replacement characters and then "A".
            ++i;    // resynchronise at the next byte
            continue;
        }
        // One wchar_t holds a whole code point, which relies on its 32 bits on Linux; there are no
        // surrogate pairs in either direction.
        out += static_cast<wchar_t>(cp);
        i += len;
    }
    return out;
}

std::string WideToUtf8(std::wstring_view w)
{
    std::string out;
    out.reserve(w.size());
    for (const wchar_t wc : w) {
        // The cast makes a negative wchar_t a huge number, which the range test then turns into
        // the replacement character, as it does surrogates.
        auto cp = static_cast<char32_t>(wc);
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            cp = 0xFFFD;
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            // The leading byte takes the high bits, each following byte six more: U+00E9 gives
            // 0xC0 | 3 and 0x80 | 0x29, that is C3 A9.
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

}  // namespace

// The stored values and key names are views into this text. It is held by a shared pointer so that
// its bytes stay put when the snapshot is copied or moved.
ProfileSnapshot::ProfileSnapshot(std::string text) : m_text(std::make_shared<const std::string>(std::move(text)))
{
    // One walk with the line rules of Locate: the first section of a name counts, and in it
    // the first line of a key.
    const std::string_view all(*m_text);
    LineCursor cursor(all, BodyStart(all));
    Line line{};
    // Null while lines are to be ignored: before the first header, and inside a repeated section,
    // whose keys must not mix with those of the first.
    Section* current = nullptr;
    while (cursor.Next(line)) {
        const Classified c = Classify(all, line);
        if (c.kind == LineKind::Section) {
            const auto [it, isNew] = m_sections.try_emplace(LowerName(c.name));
            current = isNew ? &it->second : nullptr;
            continue;
        }
        if (current && c.kind == LineKind::Setting) {
            // The list gets a key only at its first appearance, so it follows the file's order and
            // spelling without duplicates, while the map holds the lower-case name.
            if (current->values.try_emplace(LowerName(c.name), StoredValue(all, c)).second)
                current->keys.push_back(c.name);
        }
    }
}

const std::string_view* ProfileSnapshot::Find(std::string_view section, std::string_view key) const
{
    // The same name rules as in ReadValue, so a snapshot and a direct read agree on what can be
    // asked for.
    if (!ValidSection(section) || !ValidKey(key))
        return nullptr;
    const auto s = m_sections.find(LowerName(section));
    if (s == m_sections.end())
        return nullptr;
    const auto v = s->second.values.find(LowerName(key));
    return v == s->second.values.end() ? nullptr : &v->second;
}

int32_t ProfileSnapshot::GetInt(std::string_view section, std::string_view key, int32_t def) const
{
    const std::string_view* value = Find(section, key);
    // An empty value gives the default, but text without leading digits, such as "abc", gives 0.
    return !value || value->empty() ? def : ParseLeadingInt(*value);
}

std::string ProfileSnapshot::GetString(std::string_view section, std::string_view key, std::string_view def) const
{
    const std::string_view* value = Find(section, key);
    return std::string(value ? *value : def);
}

std::wstring ProfileSnapshot::GetString(std::string_view section, std::string_view key, std::wstring_view def) const
{
    const std::string_view* value = Find(section, key);
    return value ? Utf8ToWide(*value) : std::wstring(def);
}

// The views point into the snapshot's text and must not outlive it. An unknown or invalid section
// gives an empty list.
std::vector<std::string_view> ProfileSnapshot::Keys(std::string_view section) const
{
    const auto s = ValidSection(section) ? m_sections.find(LowerName(section)) : m_sections.end();
    return s == m_sections.end() ? std::vector<std::string_view>{} : s->second.keys;
}

ProfileSnapshot ProfileFile::Read() const
{
    try {
        std::string text;
        if (ReadWholeFile(m_path, text) == ReadResult::Ok)
            return ProfileSnapshot(std::move(text));
    } catch (const std::exception&) {
    }
    // A missing or unreadable file gives an empty snapshot, so lookups in it return their
    // defaults.
    return ProfileSnapshot();
}

int32_t ProfileFile::GetInt(std::string_view section, std::string_view key, int32_t def) const
{
    try {
        const std::optional<std::string> value = ReadValue(m_path, section, key);
        if (!value || value->empty())
            return def;
        return ParseLeadingInt(*value);
    } catch (const std::exception&) {
        return def;
    }
}

std::string ProfileFile::GetString(std::string_view section, std::string_view key, std::string_view def) const
{
    std::optional<std::string> value;
    try {
        value = ReadValue(m_path, section, key);
    } catch (const std::exception&) {
        value.reset();
    }
    return value ? std::move(*value) : std::string(def);
}

std::wstring ProfileFile::GetString(std::string_view section, std::string_view key, std::wstring_view def) const
{
    std::optional<std::string> value;
    try {
        value = ReadValue(m_path, section, key);
    } catch (const std::exception&) {
        value.reset();
    }
    return value ? Utf8ToWide(*value) : std::wstring(def);
}

bool ProfileFile::WriteInt(std::string_view section, std::string_view key, int32_t value) const
{
    return WriteValue(m_path, section, key, std::to_string(value), m_folder);
}

bool ProfileFile::WriteString(std::string_view section, std::string_view key, std::string_view text) const
{
    return WriteValue(m_path, section, key, text, m_folder);
}

bool ProfileFile::WriteString(std::string_view section, std::string_view key, std::wstring_view text) const
{
    // The conversion allocates before WriteValue's own try begins, so it needs this one for a
    // failure to come back as false.
    try {
        return WriteValue(m_path, section, key, WideToUtf8(text), m_folder);
    } catch (const std::exception&) {
        return false;
    }
}

std::string DefaultProfilePath()
{
    std::string buffer(256, '\0');
    for (;;) {
        const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0)
            return {};
        // readlink cuts a long path without notice and adds no NUL. Only a result shorter than the
        // buffer is surely whole; a full one is read again with twice the room, until the buffer
        // has reached 1 MiB.
        if (static_cast<size_t>(n) < buffer.size()) {
            buffer.resize(static_cast<size_t>(n));
            break;
        }
        if (buffer.size() >= (1u << 20))
            return {};
        buffer.resize(buffer.size() * 2);
    }
    const size_t slash = buffer.rfind('/');
    if (slash == std::string::npos)
        return {};
    return buffer.substr(0, slash + 1) + "Suvane.ini";
}

// Works on the text only, so the profile and its folder need not exist. With the current folder
// "/w", "a.ini" gives "/w/"; for a file in the root folder the single "/" is not doubled.
std::string ProfileFolder(const std::string& profilePath)
{
    if (profilePath.empty())
        return {};
    std::error_code error;
    std::filesystem::path absolute = std::filesystem::absolute(profilePath, error);
    if (error)
        return {};
    std::string folder = absolute.lexically_normal().parent_path().string();
    if (folder.empty() || folder.back() != '/')
        folder += '/';
    return folder;
}

bool MakeMissingFolders(const std::string& folder)
{
    if (folder.empty())
        return false;
    struct stat st {};
    if (::stat(folder.c_str(), &st) == 0)
        return S_ISDIR(st.st_mode);
    // Each prefix that ends before a "/", then the whole path.
    for (size_t end = folder.find('/', 1);; end = folder.find('/', end + 1)) {
        // For "/a/b" the parts are "/a" and "/a/b"; the search starts at 1 to skip the leading
        // slash. EEXIST is no failure, as the upper folders mostly exist and another process may
        // have just made one. New folders are the owner's alone (0700).
        const std::string part = folder.substr(0, end);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
        if (end == std::string::npos)
            break;
    }
    // EEXIST also comes for a plain file of that name, so the end result is checked to be a
    // folder.
    return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

ProfileAccess CheckProfileAccess(const std::string& path)
{
    using State = ProfileAccess::State;
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0) {
        // The empty path is tested first because stat has not run then and errno means nothing.
        const bool missing = path.empty() || errno == ENOENT || errno == ENOTDIR;
        return {missing ? State::Missing : State::Unreadable, path.empty() ? "no path" : std::strerror(errno)};
    }
    if (S_ISDIR(st.st_mode))
        return {State::NotAFile, "is a directory"};
    if (!S_ISREG(st.st_mode))
        return {State::NotAFile, "is not a regular file"};
    // Opened without blocking, and checked again: the name may have been replaced meanwhile.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return {errno == ENOENT ? State::Missing : State::Unreadable, std::strerror(errno)};
    // Readable until one of the checks below says otherwise; their order matters, since the size
    // means something only for a regular file. The one-byte pread shows that reading really works,
    // and an empty file, where it returns 0, still counts as readable.
    ProfileAccess access{State::Readable, {}};
    char byte;
    if (::fstat(fd, &st) != 0)
        access = {State::Unreadable, std::strerror(errno)};
    else if (!S_ISREG(st.st_mode))
        access = {State::NotAFile, "is not a regular file"};
    else if (static_cast<uint64_t>(st.st_size) > ProfileFile::kMaxFileBytes)
        access = {State::Unreadable, "is larger than a profile can be (64 MiB)"};
    else if (::pread(fd, &byte, 1, 0) < 0)
        access = {State::Unreadable, std::strerror(errno)};
    ::close(fd);
    return access;
}

bool ProfileTextHoldsCredential(std::string_view text)
{
    // Any line will do, a comment too: what is in the file is readable, whatever the line means.
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string_view::npos)
            end = text.size();
        const std::string_view line = text.substr(at, end - at);
        const size_t scheme = line.find("://");
        if (scheme != std::string_view::npos && line.find('@', scheme + 3) != std::string_view::npos)
            return true;
        // A password of its own key ([MQTT] Password=...), set to anything.
        const size_t equals = line.find('=');
        if (equals != std::string_view::npos) {
            std::string_view key = line.substr(0, equals);
            std::string_view value = line.substr(equals + 1);
            auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; };
            while (!key.empty() && blank(key.front()))
                key.remove_prefix(1);
            while (!key.empty() && blank(key.back()))
                key.remove_suffix(1);
            while (!value.empty() && blank(value.front()))
                value.remove_prefix(1);
            while (!value.empty() && blank(value.back()))
                value.remove_suffix(1);
            // A pair of quotes with nothing between them reads back as an empty value, so it is no
            // password.
            const bool quotedEmpty = value == "\"\"" || value == "''";
            // The length test comes first: std::equal takes its length from key alone and would
            // run past the eight letters of "password" with a longer one. It also means the key
            // must be that word and not merely contain it.
            if (key.size() == 8 && !value.empty() && !quotedEmpty &&
                std::equal(key.begin(), key.end(), "password", [](char a, char b) {
                    return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
                }))
                return true;
        }
        at = end + 1;
    }
    return false;
}

// A file that cannot be opened, is not a regular file or is over the size limit gives the default
// result. The type is checked after a non-blocking open, so a FIFO in its place cannot hang the
// call.
ProfileSecrecy CheckProfileSecrecy(const std::string& path)
{
    ProfileSecrecy secrecy;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return secrecy;
    struct stat st {};
    std::string text;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) <= ProfileFile::kMaxFileBytes) {
        // Either bit is enough, the group's or everybody else's. It is reported apart from the
        // credential, so the caller can combine the two.
        secrecy.readableByOthers = (st.st_mode & (S_IRGRP | S_IROTH)) != 0;
        char buf[65536];
        for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;)
            text.append(buf, static_cast<size_t>(n));
        secrecy.holdsCredential = ProfileTextHoldsCredential(text);
    }
    ::close(fd);
    return secrecy;
}
