// Identifier of the MQTT command (the dialog's own identifiers are in mqtt/mqtt_dlg.h).
#pragma once

namespace ids {

inline constexpr int ID_MQTT = 32900;

}  // namespace ids
