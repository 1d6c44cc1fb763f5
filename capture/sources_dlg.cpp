/*
 * Edits a copy of the source settings and lets the user try a URI before keeping it. Text typed in
 * the fields passes through EntryFromFields(), which encodes, checks and unmasks it, into
 * m_settings; FillList() and FillStartup() then rebuild the two lists from there. An index in the
 * source list is also the index in m_settings.sources, so the list has to be refilled after each
 * change of that vector. Tests run through m_probe, and a counter of what the fields showed tells
 * whether an outcome still belongs to them.
 */
#include "sources_dlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <algorithm>
#include <cctype>
#include <string_view>

#include "dialog_builder.h"
#include "message_box.h"
#include "resource_ids.h"
#include "source_uri.h"
#include "spin_button.h"

namespace {
// Item 0 of the start-up list. It stands for an empty startupCamera, so EntryFromFields() refuses
// it as the name of a source.
const QString kAskAtStart = QStringLiteral("(起動時に選ぶ)");

std::string Utf8(const QString& text) { return text.trimmed().toStdString(); }

// Accepts a host with an optional port, brackets and colons of an IPv6 address included. "@" and
// the space are not in the set, which is how EncodeTypedCredentials() rejects an "@" that no host
// follows.
bool IsHostChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
           c == '_' || c == '~' || c == '%' || c == '[' || c == ']' || c == ':';
}

// Empty text is not a number, so "host:/a@b" does not pass as a host with a port.
bool AllDigits(std::string_view text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The bytes a user name or password keeps as they are in a URI; every other one is written as
// %XX, and a "%XX" already there stays.
std::string EncodeUserInfoPart(std::string_view part)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (size_t i = 0; i < part.size(); ++i) {
        // Unsigned, so that a UTF-8 byte above 127 gives table indexes from 0 to 15: 0xC3 is
        // written as %C3.
        const auto c = static_cast<unsigned char>(part[i]);
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                           std::string_view("-._~!$&'()*+,;=").find(static_cast<char>(c)) != std::string_view::npos;
        // Two hex digits must follow: "50%" becomes "50%25", while "%40" stays. The output
        // therefore passes through unchanged a second time, which the constructor needs when it
        // encodes stored entries again.
        const bool escape = c == '%' && i + 2 < part.size() && std::isxdigit(static_cast<unsigned char>(part[i + 1])) &&
                            std::isxdigit(static_cast<unsigned char>(part[i + 2]));
        if (plain || escape) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// A network URI as a user types it, with the user name and password percent-encoded: they run
// from "://" to the last "@" before the host, so a password may hold "#", "/", "?" or "@";
// well-formed credentials stay as they are. An "@" in the path of a URI without credentials is
// told apart by what stands before it: "host/a@b" and "host:554/a@b" hold no password.
std::string EncodeTypedCredentials(const std::string& uri)
{
    if (!IsSourceUri(uri) || IsFileSource(uri))
        return uri;
    const size_t begin = uri.find("://") + 3;
    for (size_t at = uri.rfind('@'); at != std::string::npos && at > begin; at = uri.rfind('@', at - 1)) {
        const size_t hostEnd = std::min(uri.find_first_of("/?#", at + 1), uri.size());
        const std::string_view host = std::string_view(uri).substr(at + 1, hostEnd - at - 1);
        if (host.empty() || !std::all_of(host.begin(), host.end(), IsHostChar))
            continue;
        const std::string_view info = std::string_view(uri).substr(begin, at - begin);
        const size_t colon = info.find(':');
        const size_t cut = info.find_first_of("/?#");
        // "host:port/…" before an "@" of the path: no credentials.
        if (colon != std::string_view::npos && cut != std::string_view::npos && colon < cut && info[cut] == '/' &&
            AllDigits(info.substr(colon + 1, cut - colon - 1)))
            return uri;
        // Also true for "cam/a:b", where the colon (5) comes after the slash (3) and so belongs to
        // the path. With no cut at all, cut is npos and the colon decides alone.
        if (colon == std::string_view::npos || colon > cut)
            return uri;   // no password: a path with "@" in it
        return uri.substr(0, begin) + EncodeUserInfoPart(info.substr(0, colon)) + ":" +
               EncodeUserInfoPart(info.substr(colon + 1)) + uri.substr(at);
    }
    return uri;
}
}  // namespace

// Adding, changing and removing act on m_settings at once, so after a cancel Result() still holds
// those edits. The caller has to go by what DoModal() returns.
CSourcesDlg::CSourcesDlg(SourcesSettings settings, std::vector<std::wstring> localCameras, QWidget* parent)
    : QDialog(parent), m_settings(std::move(settings)), m_localCameras(std::move(localCameras))
{
    // Entries kept before their credentials were encoded are shown masked as well.
    for (SourceEntry& e : m_settings.sources)
        e.uri = EncodeTypedCredentials(e.uri);
    // Creates the widgets, so it has to come before the DialogItem lookups below.
    BuildDialog(*this, *FindDialogTemplate(ids::IDD_SOURCES));
    m_list = DialogItem<QComboBox>(*this, ids::IDC_SOURCES_LIST);
    m_name = DialogItem<QLineEdit>(*this, ids::IDC_SOURCES_NAME);
    m_uri = DialogItem<QLineEdit>(*this, ids::IDC_SOURCES_URI);
    m_result = DialogItem<QLabel>(*this, ids::IDC_SOURCES_RESULT);
    m_startup = DialogItem<QComboBox>(*this, ids::IDC_SOURCES_STARTUP);
    m_result->setWordWrap(true);
    DialogItem<QCheckBox>(*this, ids::IDC_SOURCES_LOOP)->setChecked(m_settings.loopFiles);
    auto* spin = DialogItem<SpinButton>(*this, ids::IDC_SOURCES_TIMEOUT_SPIN);
    spin->SetRange(1, 3600);
    spin->SetPos(std::clamp(m_settings.timeoutSeconds, 1, 3600));

    // activated fires for a choice by the user only, not for setCurrentIndex(); this is why
    // FillList() calls OnSelect() itself.
    connect(m_list, qOverload<int>(&QComboBox::activated), this, &CSourcesDlg::OnSelect);
    // textEdited is likewise silent on setText(), so filling the fields from an entry does not
    // come through here.
    connect(m_uri, &QLineEdit::textEdited, this, &CSourcesDlg::ClearTestResult);
    connect(DialogItem<QPushButton>(*this, ids::IDC_SOURCES_ADD), &QPushButton::clicked, this, &CSourcesDlg::OnAdd);
    connect(DialogItem<QPushButton>(*this, ids::IDC_SOURCES_CHANGE), &QPushButton::clicked, this, &CSourcesDlg::OnChange);
    connect(DialogItem<QPushButton>(*this, ids::IDC_SOURCES_REMOVE), &QPushButton::clicked, this, &CSourcesDlg::OnRemove);
    connect(DialogItem<QPushButton>(*this, ids::IDC_SOURCES_TEST), &QPushButton::clicked, this, &CSourcesDlg::OnTest);
    connect(DialogItem<QPushButton>(*this, ids::IDC_SOURCES_OK), &QPushButton::clicked, this, &CSourcesDlg::OnOK);
    connect(DialogItem<QPushButton>(*this, ids::IDC_SOURCES_CANCEL), &QPushButton::clicked, this, &QDialog::reject);
    // Without entries -1 is passed, which selects nothing and leaves the fields empty.
    FillList(m_settings.sources.empty() ? -1 : 0);
    FillStartup();
}

int CSourcesDlg::DoModal() { return exec() == QDialog::Accepted ? ids::IDOK : ids::IDCANCEL; }

QString CSourcesDlg::TestResult() const { return m_result->text(); }

void CSourcesDlg::FillList(int select)
{
    m_list->clear();
    for (const SourceEntry& e : m_settings.sources)
        m_list->addItem(QString::fromStdWString(e.name));
    m_list->setCurrentIndex(select);
    OnSelect(select);
}

void CSourcesDlg::FillStartup()
{
    // Read before clear(), which loses the selection. On the first call the list is still empty
    // (index -1), so the stored camera counts.
    const std::wstring chosen = m_startup->currentIndex() > 0 ? m_startup->currentText().toStdWString()
                                                             : m_settings.startupCamera;
    m_startup->clear();
    m_startup->addItem(kAskAtStart);
    std::vector<std::wstring> names = m_localCameras;
    for (const SourceEntry& e : m_settings.sources)
        names.push_back(e.name);
    // A camera of the profile that is not here now stays a choice (it may come back).
    if (!chosen.empty() && std::find(names.begin(), names.end(), chosen) == names.end())
        names.push_back(chosen);
    for (const std::wstring& n : names)
        m_startup->addItem(QString::fromStdWString(n));
    // An empty choice means item 0, asking at the start. max() turns findText()'s -1 for "not
    // found" into the same item.
    const int at = chosen.empty() ? 0 : m_startup->findText(QString::fromStdWString(chosen));
    m_startup->setCurrentIndex(std::max(at, 0));
}

void CSourcesDlg::ClearTestResult()
{
    // A test still running belongs to what the fields showed before: its result is dropped.
    ++m_nFieldsShown;
    m_result->clear();
}

void CSourcesDlg::OnSelect(int index)
{
    ClearTestResult();
    // Covers the -1 that FillList() passes for an empty list.
    if (index < 0 || index >= static_cast<int>(m_settings.sources.size())) {
        m_name->clear();
        m_uri->clear();
        return;
    }
    const SourceEntry& e = m_settings.sources[static_cast<size_t>(index)];
    m_name->setText(QString::fromStdWString(e.name));
    // Only the field is masked; the entry keeps its password, from which UnmaskPassword() can
    // restore it.
    m_uri->setText(QString::fromStdString(MaskPassword(e.uri)));
}

// replacing is the index of the entry being changed, or -1 for a new one. *entry is written only
// after every check has passed, so a refused input leaves it untouched.
bool CSourcesDlg::EntryFromFields(int replacing, SourceEntry* entry)
{
    const QString name = m_name->text().trimmed();
    std::string uri = EncodeTypedCredentials(Utf8(m_uri->text()));
    if (name.isEmpty() || uri.empty()) {
        ShowMessage(this, QStringLiteral("名前とURIを入力してください。"));
        return false;
    }
    if (!IsSourceUri(uri)) {
        ShowMessage(this, QStringLiteral("URI は rtsp://、http://、https://、file:// で始めるか、動画ファイルのパスで入力してください。"));
        return false;
    }
    // The names of the camera lists are the ones every copy chooses by: a name of a local
    // camera (or the start-up list's own first item) could never be chosen.
    bool taken = name == kAskAtStart ||
                 std::find(m_localCameras.begin(), m_localCameras.end(), name.toStdWString()) != m_localCameras.end();
    // The entry being changed is left out of the comparison, otherwise changing its URI while
    // keeping its name would be refused.
    for (size_t k = 0; k < m_settings.sources.size(); ++k)
        taken = taken || (static_cast<int>(k) != replacing && m_settings.sources[k].name == name.toStdWString());
    if (taken) {
        ShowMessage(this, QStringLiteral("この名前はすでに使われています。"));
        return false;
    }
    if (replacing >= 0)
        uri = UnmaskPassword(uri, m_settings.sources[static_cast<size_t>(replacing)].uri);
    // A new entry has no stored password to put in place of the mask, so a mask left in its
    // credentials is refused.
    if (uri.find(kPasswordMask) != std::string::npos && HasCredentials(uri) && replacing < 0) {
        ShowMessage(this, QStringLiteral("パスワードを入力してください。"));
        return false;
    }
    entry->name = name.toStdWString();
    entry->uri = uri;
    return true;
}

void CSourcesDlg::OnAdd()
{
    if (m_settings.sources.size() >= static_cast<size_t>(kMaxSources)) {
        ShowMessage(this, QStringLiteral("これ以上登録できません。"));
        return;
    }
    SourceEntry e;
    if (!EntryFromFields(-1, &e))
        return;
    m_settings.sources.push_back(e);
    // The new entry was appended, so it is selected as the last: index 2 when there are now three.
    FillList(static_cast<int>(m_settings.sources.size()) - 1);
    FillStartup();
}

void CSourcesDlg::OnChange()
{
    const int at = m_list->currentIndex();
    if (at < 0)
        return;
    SourceEntry e;
    if (!EntryFromFields(at, &e))
        return;
    // Copied first, because the next statement overwrites the entry that holds the old name.
    const std::wstring before = m_settings.sources[static_cast<size_t>(at)].name;
    m_settings.sources[static_cast<size_t>(at)] = e;
    if (m_settings.startupCamera == before)
        m_settings.startupCamera = e.name;
    FillList(at);
    FillStartup();
}

void CSourcesDlg::OnRemove()
{
    const int at = m_list->currentIndex();
    if (at < 0)
        return;
    m_settings.sources.erase(m_settings.sources.begin() + at);
    // Selects the entry that moved into the gap. Removing index 2 of three selects 1, and removing
    // the only entry gives -1, which clears the fields.
    FillList(std::min<int>(at, static_cast<int>(m_settings.sources.size()) - 1));
    FillStartup();
}

// Tests what the fields show now, whether or not it was added or changed in the list. A password
// still masked is taken from the selected entry.
void CSourcesDlg::OnTest()
{
    const int at = m_list->currentIndex();
    std::string uri = EncodeTypedCredentials(Utf8(m_uri->text()));
    if (at >= 0)
        uri = UnmaskPassword(uri, m_settings.sources[static_cast<size_t>(at)].uri);
    if (!IsSourceUri(uri)) {
        m_result->setText(QStringLiteral("URI を入力してください。"));
        return;
    }
    CaptureDevice device;
    device.name = m_name->text().toStdWString();
    device.uri = uri;
    auto* button = DialogItem<QPushButton>(*this, ids::IDC_SOURCES_TEST);
    const int shown = m_nFieldsShown;
    // The captured pointers stay valid for the callback: m_probe is a member, so it is destroyed,
    // and a waiting result dropped, before the QDialog base deletes the button.
    if (!m_probe.Start(device, [this, button, shown](const SourceProbe::Result& r) {
            // Enabled before the comparison, since the button must come back even when the outcome
            // is dropped.
            button->setEnabled(true);
            if (shown != m_nFieldsShown)
                return;
            ShowTestResult(r);
        }))
        return;
    // The outcome arrives as a queued call on this thread, so it cannot come before these two
    // lines and leave the button disabled.
    button->setEnabled(false);
    m_result->setText(QStringLiteral("接続しています…"));
}

void CSourcesDlg::ShowTestResult(const SourceProbe::Result& r)
{
    // Otherwise the details of an earlier failure would stay as the tool tip of a new outcome.
    m_result->setToolTip({});
    if (r.ok) {
        m_result->setText(QStringLiteral("接続できました(%1 × %2)。").arg(r.width).arg(r.height));
        return;
    }
    // Why, in words a user can act on, and GStreamer's own text on the details line (in full
    // in the tool tip when the line is cut).
    const QString reason = FailureReasonLine(r.failure);
    if (reason.isEmpty()) {
        m_result->setText(QStringLiteral("接続できません: %1").arg(QString::fromStdString(r.error)));
        return;
    }
    const QString details = FailureDetailsLine(r.error);
    const QString shown = m_result->fontMetrics().elidedText(details, Qt::ElideRight, std::max(m_result->width(), 50));
    // Both values go into one arg() call, which replaces them in a single pass: a "%2" inside the
    // reason is not taken for a placeholder.
    m_result->setText(QStringLiteral("接続できません: %1\n%2").arg(reason, shown));
    if (shown != details)
        m_result->setToolTip(details);
}

// Takes over the options only. Text in the name and URI fields that was not added or changed into
// the list is not kept.
void CSourcesDlg::OnOK()
{
    auto* timeout = DialogItem<SpinButton>(*this, ids::IDC_SOURCES_TIMEOUT_SPIN);
    // Checks the typed text before Pos() is read; when it fails, the dialog stays open and these
    // settings stay as they were.
    if (!CheckWholeNumber(this, timeout->Buddy(), timeout->Minimum(), timeout->Maximum()))
        return;
    m_settings.loopFiles = DialogItem<QCheckBox>(*this, ids::IDC_SOURCES_LOOP)->isChecked();
    m_settings.timeoutSeconds = std::clamp(DialogItem<SpinButton>(*this, ids::IDC_SOURCES_TIMEOUT_SPIN)->Pos(), 1, 3600);
    m_settings.startupCamera = m_startup->currentIndex() > 0 ? m_startup->currentText().toStdWString() : std::wstring();
    accept();
}
