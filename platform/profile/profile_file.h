// ProfileFile: the settings file "Suvane.ini", an INI file read and written key by key.
//
// Layout: a line "[Name]" opens a section, a line "Key=Value" inside it holds one setting.
// The file is UTF-8; new lines end in LF, a file whose first line ends in CRLF keeps CRLF for
// the lines written into it. A UTF-8 byte-order mark at the start is skipped and kept.
//
// Reading
//   - Section and key names match without regard to ASCII case. Blanks (space, tab, CR, VT, FF)
//     around a section name inside its brackets, around a key and around a value are ignored.
//   - Only the first section of a name counts, and in it the first line of a key: a key that
//     appears only in a later section of the same name is not seen.
//   - A value enclosed in a pair of equal quotes ("..." or '...') is read without them.
//   - A missing or unreadable file, section or key gives the caller's default. So does a line
//     without "=" (it names no setting) and an empty value read as an integer.
//   - A line starting with ";" is a comment. Lines before the first section belong to none.
//   - A value is cut at a NUL byte. Other bytes, valid UTF-8 or not, come back unchanged.
//   - An integer is the leading decimal number of the value, with an optional sign: "+5" is 5,
//     "12abc" 12, "0x10" 0; a value with no number ("-", "abc") gives 0. A number outside the
//     32-bit range gives the nearest of INT32_MIN and INT32_MAX.
//   - A file larger than 64 MiB is treated as unreadable.
//
// Writing
//   - Every other line, comment, blank and byte of the file stays as it is. An existing key
//     keeps its place and spelling and gets the new value; a new key goes after the last
//     setting line of its section (before blank lines that separate it from the next); a new
//     section goes to the end of the file after one blank line; a missing file is created.
//   - An integer is written as signed decimal text.
//   - A text is written as it is, unless it has blanks at either end or is itself enclosed in
//     a pair of equal quotes: then it is written in double quotes, so that it reads back
//     exactly as given.
//   - Refused (false, file untouched): a text with CR, LF or NUL (it would break the line or
//     add a setting of its own), an empty name, a name with CR, LF, NUL or blanks at either
//     end, a section name with "]", a key with "=" or starting with "[" or ";".
//   - Each write replaces the whole file in one step: the new text goes into a temporary file
//     in the same folder, is flushed to the disk and renamed over the old file, which keeps
//     its permissions (and owner, where allowed). A write that fails for any reason (folder not
//     writable, disk full, file unreadable) leaves the old file whole and returns false.
//   - A profile whose new text holds a credential (ProfileTextHoldsCredential) is written
//     readable and writable by its owner only (0600), whatever its mode was: a password
//     typed or copied into a file that others may read stops being readable by them at the
//     next write of any setting.
//   - A path that is a symbolic link writes through to the file it points at.
//   - A read-only file (no write permission for this user, or none for anybody) is left as it
//     is: the write fails, as a write into a read-only file would.
//   - The file's folder must exist, unless the object was made with MissingFolder::Create:
//     then the first write creates it and its missing parents (mode 0700).
//
// Every operation opens, reads and closes the file; nothing is cached. Read() takes the whole
// file at once into a ProfileSnapshot, which answers any number of reads by the same rules
// without opening the file again. The object holds only the path, so it can be copied freely. Two writers at the same moment (two processes) can
// lose one of the two changes, but never leave a cut file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// The profile's text as it stood when it was read, with its first section of each name and
// the first line of each key in it found once: the reads of ProfileFile, by the same rules,
// without opening the file again. An empty snapshot (a missing or unreadable file) gives every
// default.
class ProfileSnapshot {
public:
    ProfileSnapshot() = default;
    explicit ProfileSnapshot(std::string text);

    int32_t GetInt(std::string_view section, std::string_view key, int32_t def) const;
    std::string GetString(std::string_view section, std::string_view key, std::string_view def) const;
    std::wstring GetString(std::string_view section, std::string_view key, std::wstring_view def) const;

    // The keys a read of section can find, as the file spells them, in file order.
    std::vector<std::string_view> Keys(std::string_view section) const;

private:
    struct Section {
        std::vector<std::string_view> keys;                  // file order
        std::unordered_map<std::string, std::string_view> values;   // by ASCII-lower key
    };
    const std::string_view* Find(std::string_view section, std::string_view key) const;

    std::shared_ptr<const std::string> m_text;               // the views point into it
    std::unordered_map<std::string, Section> m_sections;     // by ASCII-lower name
};

class ProfileFile {
public:
    // A larger file is not read as a profile.
    static constexpr size_t kMaxFileBytes = size_t{64} << 20;

    enum class MissingFolder { Fail, Create };

    explicit ProfileFile(std::string path, MissingFolder folder = MissingFolder::Fail)
        : m_path(std::move(path)), m_folder(folder)
    {
    }

    const std::string& Path() const { return m_path; }

    // The stored integer, or def when the file, section or key is missing (see above).
    int32_t GetInt(std::string_view section, std::string_view key, int32_t def) const;

    // The stored text (UTF-8), or def when the file, section or key is missing.
    std::string GetString(std::string_view section, std::string_view key, std::string_view def) const;

    // The stored text as wide characters; bytes that are not valid UTF-8 become U+FFFD.
    std::wstring GetString(std::string_view section, std::string_view key, std::wstring_view def) const;

    // The whole file as it stands now, for many reads.
    ProfileSnapshot Read() const;

    // Writes value as "%d" text. True when the file now holds it.
    bool WriteInt(std::string_view section, std::string_view key, int32_t value) const;

    // Writes text (UTF-8). True when the file now holds it.
    bool WriteString(std::string_view section, std::string_view key, std::string_view text) const;

    // Writes wide text as UTF-8; characters that are not Unicode scalar values become U+FFFD.
    bool WriteString(std::string_view section, std::string_view key, std::wstring_view text) const;

private:
    std::string m_path;
    MissingFolder m_folder;
};

// "Suvane.ini" in the folder of the running executable (from /proc/self/exe), for example
// "/opt/suvane/bin/Suvane.ini". Empty when the executable's path cannot be found.
std::string DefaultProfilePath();

// The folder a profile at profilePath lives in, as an absolute path with a trailing "/" (a
// relative profile path is taken from the current folder at the moment of the call). The
// program fixes it once at start-up: relative recording paths are resolved against it. Empty
// for an empty path.
std::string ProfileFolder(const std::string& profilePath);

// Creates folder and its missing parents, each new one with mode 0700 (private to the user,
// as the per-user configuration folders want it). True when the folder exists now.
bool MakeMissingFolders(const std::string& folder);

// Whether a profile's text holds a credential: a line with "://" and an "@" after it, as a
// URI with a user name or password has it however the password is spelled ("#", "/" or "?"
// typed as they are), or a key "Password" with a value (the MQTT broker's). Some that are not
// (an "@" in a path) count too: they only make the file private.
bool ProfileTextHoldsCredential(std::string_view text);

// A profile that holds a credential and may be read by others than its owner (a group or
// other read bit) should be told about: its password is not the user's alone.
struct ProfileSecrecy {
    bool holdsCredential = false;
    bool readableByOthers = false;
    bool Exposed() const { return holdsCredential && readableByOthers; }
};
// Looked at without blocking; nothing for what is not a regular file.
ProfileSecrecy CheckProfileSecrecy(const std::string& path);

// Whether the file at path can be read as a profile, found out without blocking: a FIFO,
// a device or a socket is never opened, so that one in the profile's place can neither hang
// the program nor pass its endless or empty stream off as a profile.
struct ProfileAccess {
    enum class State {
        Readable,     // a regular file this process can read, of at most kMaxFileBytes
        Missing,      // nothing there (the defaults apply)
        NotAFile,     // a folder, FIFO, device or socket
        Unreadable,   // a regular file that cannot be read (no permission, too large, ...)
    };
    State state = State::Missing;
    std::string reason;   // for all but Readable: what is wrong, in a few English words
};
ProfileAccess CheckProfileAccess(const std::string& path);
