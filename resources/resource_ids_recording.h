// Identifiers of the still-image dialog (131) and the video recording dialog (132).
#pragma once

namespace ids {
}  // namespace ids
