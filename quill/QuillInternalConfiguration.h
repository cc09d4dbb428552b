#pragma once
// The configuration document compiled into the SDK (version 8): per device and pen model, the
// screen banding, the pen's radio settings and the screen density, and the base URL of the
// diagnostic event service. The cached and downloaded documents replace it when newer.

namespace quill {

inline constexpr const char* kQuillConnectionsHost = "connections.pellmark.net";

extern const char* const kQuillInternalConfigurationText;

}  // namespace quill
