#pragma once
// Texts of the update and the services (UTF-8) as Qt's strings.
#include <QString>

#include <string_view>

namespace korvane::gate {

inline QString from_utf8(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace korvane::gate
