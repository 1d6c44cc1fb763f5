// Dialog templates as data: every control with its id, text and place in dialog units.
#pragma once

#include <string>
#include <vector>

// A Spin takes the control just before it in the template as its partner field.
enum class ControlKind {
    PushButton,
    DefPushButton,
    StaticText,
    Icon,
    ComboBoxDropList,
    Edit,
    CheckBox,
    RadioButton,
    GroupBox,
    Slider,
    Spin,
};

// Style bits beyond the kind.
enum ControlStyle : unsigned {
    kTabStop = 1u << 0,
    kGroup = 1u << 1,
    kDisabled = 1u << 2,
    kVScroll = 1u << 3,
    kSort = 1u << 4,
    kNumber = 1u << 5,       // edit accepts digits only
    kRightAlign = 1u << 6,
    kCentered = 1u << 7,
    kNoThousands = 1u << 8,  // spin writes plain digits, without a thousands separator
};

inline constexpr int kNoId = -1;

struct ControlTemplate {
    ControlKind kind;
    int id;                  // kNoId for controls the program never addresses
    std::string text;        // UTF-8
    int x, y, cx, cy;        // dialog units
    unsigned style = 0;
};

struct DialogTemplate {
    int id;
    std::string caption;
    int cx, cy;              // dialog units
    std::string fontFace;
    int fontPointSize;
    std::vector<ControlTemplate> controls;
};

// The template of a resource id; null when the program has none of that id.
const DialogTemplate* FindDialogTemplate(int id);

// The templates, by the part of the program that owns them (one file each).
const std::vector<DialogTemplate>& ShellDialogTemplates();      // 100, 135
const std::vector<DialogTemplate>& SettingsDialogTemplates();   // 130, 136
const std::vector<DialogTemplate>& RecordingDialogTemplates();  // 131, 132
const std::vector<DialogTemplate>& EventDialogTemplates();      // 137
const std::vector<DialogTemplate>& PrivacyDialogTemplates();    // 160
const std::vector<DialogTemplate>& ScheduleDialogTemplates();   // 170
