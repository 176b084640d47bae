#pragma once
// What the start-up gate hands to the main window: the update service in use and the decision in
// force. The window keeps the record for its lifetime and passes it on unchanged to the version and
// update dialog, which replaces the decision after each new check.
#include <memory>

#include "update/upkeep.hpp"

namespace korvane::gate {

struct SecurityContext {
    SecurityContext(std::shared_ptr<update::UpdateService> upkeep_arg, update::UpdateDecision update_arg)
        : upkeep(std::move(upkeep_arg)),
          update(std::make_shared<const update::UpdateDecision>(std::move(update_arg))) {}

    // The service of every later check, download and hand-over; null in a build that names no
    // update service (then nothing is ever checked).
    std::shared_ptr<update::UpdateService> upkeep;
    // Never null. A decision is immutable, so a new check replaces the whole record.
    std::shared_ptr<const update::UpdateDecision> update;
};

using SecurityContextPtr = std::shared_ptr<SecurityContext>;

}  // namespace korvane::gate
