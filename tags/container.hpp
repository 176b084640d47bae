#pragma once
// The stream facts of an opened container. Internal to tags/.
#include "tags/metadata.hpp"
#include "tags/taglib_io.hpp"

namespace korvane::tags {

// Empty (no "length" either) when the container carries no stream information.
StreamInfo stream_info(const OpenedFile& opened);

}  // namespace korvane::tags
