// Templates of the still-image dialog (131) and the video recording dialog (132).
#include "dialog_template.h"

const std::vector<DialogTemplate>& RecordingDialogTemplates()
{
    static const std::vector<DialogTemplate> templates{};
    return templates;
}
