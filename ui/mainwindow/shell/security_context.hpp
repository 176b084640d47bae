#pragma once
// The start-up gate's hand-over to the main window. The window keeps the context, tests it for
// absence and passes it on unchanged to the version and update dialog.
#include "gate/security_context.hpp"

namespace korvane::mainwindow {
using SecurityContextPtr = gate::SecurityContextPtr;
}
