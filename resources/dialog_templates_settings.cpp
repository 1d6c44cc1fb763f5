// Templates of the settings dialog (130) and the detection-area dialog (136).
#include "dialog_template.h"

const std::vector<DialogTemplate>& SettingsDialogTemplates()
{
    static const std::vector<DialogTemplate> templates{};
    return templates;
}
