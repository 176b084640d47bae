#pragma once
// What the window shows and opens of the product's online side: the display version, the website
// and support links, the promotion record and the check that a link may be opened.
//
// The online configuration and the promotion service are not part of this build yet. Until they
// are, the links are build settings (KORVANE_WEBSITE_URL, KORVANE_SUPPORT_ZALO_URL; empty by
// default, and an empty link opens nothing) and the promotion arrives only from a source that the
// window's creator hands over.
#include <QMetaType>
#include <QString>
#include <QStringList>

#include <optional>

namespace korvane::mainwindow {

// The version as the user sees it: "2.5.3", followed by " DEV" when the program does not run
// from an installation.
QString app_display_version();
QString app_name();

struct ExternalLinks {
    QString website_url;
    QString support_zalo_url;
};

// The links of this build.
const ExternalLinks& external_links();
// Replaces them for the rest of the process (the online configuration sets its own; tests set
// loopback-free test links).
void set_external_links(ExternalLinks links);

// Hosts a promotion link may point to: the website's host and the same with "www." in front
// (or without it, when the website's host starts with "www."). Empty without a website link.
QStringList trusted_external_hosts();

// The link, trimmed, when it is an https address on a trusted host of at most 2,048 characters,
// without control characters, user information or port; none otherwise.
std::optional<QString> validate_external_url(const QString& value);

// A validated promotion for the header banner. Every text in it came from the network.
struct Promotion {
    QString title;
    QString message;
    QString button_text;
    QString url;
    std::optional<QString> expires_at;
    bool operator==(const Promotion&) const = default;
};

}  // namespace korvane::mainwindow

Q_DECLARE_METATYPE(korvane::mainwindow::Promotion)
