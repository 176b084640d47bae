#pragma once
// What the window shows and opens of the product's online side: the display version, the website
// and support links, and the check a promotion link must pass before it is opened.
//
// All of it comes from the online configuration (online/endpoints.hpp, online/promotion.hpp); this
// module only turns it into Qt text and keeps one process-wide copy that tests can replace.
#include <QString>

#include <optional>

#include "online/promotion.hpp"

namespace korvane::mainwindow {

// The promotion the banner shows: the online record, with UTF-8 texts from the network.
using online::Promotion;

// The version as the user sees it: "2.5.3", followed by " DEV" when the program does not run
// from an installation.
QString app_display_version();
QString app_name();

struct ExternalLinks {
    QString website_url;
    QString support_zalo_url;
    // The hosts a promotion link may point to (and the link of a promotion that names none).
    online::PromotionRules promotion_rules;
};

// The build's links and rules: online's WEBSITE_URL, SUPPORT_ZALO_URL and promotion rules.
ExternalLinks build_external_links();

// The links in use; the build's until set_external_links replaces them.
const ExternalLinks& external_links();
// Replaces them for the rest of the process (tests set links and trusted hosts of their own).
void set_external_links(ExternalLinks links);

// The link, trimmed, when online::validate_external_url accepts it under the rules in use; none
// otherwise.
std::optional<QString> validate_external_url(const QString& value);

}  // namespace korvane::mainwindow
