#pragma once

namespace zem {

// The kinds of local notification the SDK shows.
enum class NotificationType { scanning, proximity };

}  // namespace zem
