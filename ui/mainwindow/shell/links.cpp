/*
 * Converts the online configuration's texts to Qt strings and holds the one set of links the
 * process uses. Link validation reads its rules from that set at each call, so a replacement takes
 * effect at once.
 */
#include "ui/mainwindow/shell/links.hpp"

#include <string>

#include "core/json.hpp"
#include "core/package.hpp"
#include "online/endpoints.hpp"

namespace korvane::mainwindow {

namespace {

QString from_view(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Built on first use. Replacing the links assigns to this same object, so references from
// external_links() stay valid but show the new values.
ExternalLinks& links_storage() {
    static ExternalLinks links = build_external_links();
    return links;
}

}  // namespace

QString app_name() { return from_view(core::APP_NAME); }

QString app_display_version() { return from_view(online::APP_DISPLAY_VERSION()); }

ExternalLinks build_external_links() {
    // The order must match the fields of ExternalLinks: swapping the two URLs would still compile.
    return {from_view(online::WEBSITE_URL), from_view(online::SUPPORT_ZALO_URL), online::default_promotion_rules()};
}

const ExternalLinks& external_links() { return links_storage(); }

void set_external_links(ExternalLinks links) { links_storage() = std::move(links); }

std::optional<QString> validate_external_url(const QString& value) {
    const QByteArray utf8 = value.toUtf8();
    const std::optional<std::string> link = online::validate_external_url(
        core::Json(std::string(utf8.constData(), static_cast<size_t>(utf8.size()))), external_links().promotion_rules);
    if (!link) return std::nullopt;
    return QString::fromStdString(*link);
}

}  // namespace korvane::mainwindow
