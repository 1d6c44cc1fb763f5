// Identifiers of the settings dialog (130) and the detection-area dialog (136).
#pragma once

namespace ids {
}  // namespace ids
