/*
 * Moves settings between the record and the profile by way of the table: a row supplies the
 * section, the key, the default and the member. The constructor gives the number members their
 * defaults, and the write-back visits the rows marked for the dialog, in table order.
 */
#include "setting_table.h"

#include "profile_file.h"

AppRecord::AppRecord()
{
    for (const SettingRow& row : kSettingTable)
        if (row.number)
            this->*row.number = row.defaultValue;
}

int32_t ReadSetting(const ProfileFile& profile, const SettingRow& row)
{
    return profile.GetInt(row.section, row.key, row.defaultValue);
}

int32_t ReadSetting(const ProfileSnapshot& profile, const SettingRow& row)
{
    return profile.GetInt(row.section, row.key, row.defaultValue);
}

bool WriteSetting(const ProfileFile& profile, const SettingRow& row, int32_t value)
{
    return profile.WriteInt(row.section, row.key, value);
}

void WriteSetting(const ProfileFile& profile, const SettingRow& row, const AppRecord& app)
{
    // A row with neither member, such as "Diff", writes nothing here.
    if (row.number)
        WriteSetting(profile, row, (app.*row.number).load());
    else if (row.text)
        profile.WriteString(row.section, row.key, std::wstring_view(app.*row.text));
}

void WriteDialogSettings(const ProfileFile& profile, const AppRecord& app)
{
    for (const SettingRow& row : kSettingTable)
        if (row.dialogWrites)
            WriteSetting(profile, row, app);
}
