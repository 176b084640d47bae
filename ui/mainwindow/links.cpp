/*
 * Holds the process-wide website and support links and decides whether a URL may be opened. The
 * website link is the root of that decision: its host, split by the same parser as the candidate,
 * yields the only accepted hosts. Replacing the links therefore changes which URLs pass from the
 * next check on, and an empty website link makes every URL fail.
 */
#include "ui/mainwindow/links.hpp"

#include <QUrl>

#include "app/package.hpp"
#include "look/assets.hpp"

namespace korvane::mainwindow {

namespace {

QString from_view(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Created on first use and shared by the reader and the setter, so a reference from external_links
// shows later replacements.
ExternalLinks& links_storage() {
    static ExternalLinks links{QStringLiteral(KORVANE_WEBSITE_URL), QStringLiteral(KORVANE_SUPPORT_ZALO_URL)};
    return links;
}

bool valid_scheme(const QString& scheme) {
    if (scheme.isEmpty() || !(scheme[0].isLetter() && scheme[0].unicode() < 0x80)) return false;
    for (QChar c : scheme) {
        // isLetterOrNumber also accepts letters of other scripts, hence the separate ASCII limit.
        const bool ascii_alnum = c.unicode() < 0x80 && c.isLetterOrNumber();
        if (!ascii_alnum && c != QLatin1Char('+') && c != QLatin1Char('-') && c != QLatin1Char('.')) return false;
    }
    return true;
}

// The host of a link, lower-cased and without trailing dots; none when it cannot be split.
struct SplitLink {
    QString scheme;
    QString host;
    bool has_user_info = false;
    bool has_port = false;
};

std::optional<SplitLink> split_link(const QString& candidate) {
    SplitLink split;
    const qsizetype colon = candidate.indexOf(QLatin1Char(':'));
    QString rest = candidate;
    if (colon > 0 && valid_scheme(candidate.left(colon))) {
        split.scheme = candidate.left(colon);
        rest = candidate.mid(colon + 1);
    }
    if (!rest.startsWith(QLatin1String("//"))) return split;
    QString authority = rest.mid(2);
    // The authority ends at the earliest of the three characters, so an "@" or ":" later in the
    // path or query is not taken for user info or a port.
    const qsizetype end = [&] {
        qsizetype first = authority.size();
        for (QChar stop : {QLatin1Char('/'), QLatin1Char('?'), QLatin1Char('#')}) {
            const qsizetype at = authority.indexOf(stop);
            if (at >= 0 && at < first) first = at;
        }
        return first;
    }();
    authority = authority.left(end);
    const qsizetype at = authority.lastIndexOf(QLatin1Char('@'));
    if (at >= 0) {
        split.has_user_info = true;
        authority = authority.mid(at + 1);
    }
    QString host_port = authority;
    QString port;
    // Bracketed IPv6 hosts contain colons themselves, so the port is looked for only after the
    // bracket: "[::1]:80" gives "::1" and "80".
    if (host_port.startsWith(QLatin1Char('['))) {
        const qsizetype close = host_port.indexOf(QLatin1Char(']'));
        if (close < 0) return std::nullopt;
        split.host = host_port.mid(1, close - 1);
        const QString after = host_port.mid(close + 1);
        if (!after.isEmpty()) {
            if (!after.startsWith(QLatin1Char(':'))) return std::nullopt;
            port = after.mid(1);
        }
    } else {
        if (host_port.contains(QLatin1Char('[')) || host_port.contains(QLatin1Char(']'))) return std::nullopt;
        const qsizetype port_colon = host_port.indexOf(QLatin1Char(':'));
        split.host = port_colon >= 0 ? host_port.left(port_colon) : host_port;
        if (port_colon >= 0) port = host_port.mid(port_colon + 1);
    }
    split.has_port = !port.isEmpty();
    split.host = split.host.toLower();
    while (split.host.endsWith(QLatin1Char('.'))) split.host.chop(1);
    return split;
}

}  // namespace

QString app_name() { return from_view(app::APP_NAME); }

QString app_display_version() {
    const QString version = from_view(app::APP_VERSION);
    return look::installed_run() ? version : version + QStringLiteral(" DEV");
}

const ExternalLinks& external_links() { return links_storage(); }

void set_external_links(ExternalLinks links) { links_storage() = std::move(links); }

QStringList trusted_external_hosts() {
    const QString website = external_links().website_url.trimmed();
    if (website.isEmpty()) return {};
    const std::optional<SplitLink> split = split_link(website);
    if (!split || split->host.isEmpty()) return {};
    QString domain = split->host;
    if (domain.startsWith(QLatin1String("www."))) domain = domain.mid(4);
    return {domain, QStringLiteral("www.") + domain};
}

std::optional<QString> validate_external_url(const QString& value) {
    const QString candidate = value.trimmed();
    // The length is counted in code points, so a character stored as a surrogate pair counts once.
    if (candidate.isEmpty() || candidate.toUcs4().size() > 2048) return std::nullopt;
    for (QChar c : candidate)
        if (c.unicode() < 0x20) return std::nullopt;
    const std::optional<SplitLink> split = split_link(candidate);
    if (!split) return std::nullopt;
    if (split->scheme.compare(QLatin1String("https"), Qt::CaseInsensitive) != 0) return std::nullopt;
    // The match is exact on the lower-cased host, so "sub.example.com" is refused when the website
    // is "example.com".
    if (!trusted_external_hosts().contains(split->host)) return std::nullopt;
    if (split->has_user_info || split->has_port) return std::nullopt;
    return candidate;
}

}  // namespace korvane::mainwindow
