#pragma once
// The start-up gate's hand-over to the main window. The gate is not part of this build yet: the
// window only keeps the context, tests it for absence and passes it on unchanged, so a declaration
// serves until the gate defines it.
#include <memory>

namespace korvane::gate {
struct SecurityContext;
}

namespace korvane::mainwindow {
using SecurityContextPtr = std::shared_ptr<gate::SecurityContext>;
}
