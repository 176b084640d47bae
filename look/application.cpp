#include "look/application.hpp"

#include <QApplication>
#include <QPointer>
#include <QTranslator>

#include "core/package.hpp"
#include "look/branding.hpp"
#include "look/theme.hpp"

namespace korvane::look {

namespace {

QString from_utf8(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<int>(text.size())); }

// Qt asks its platform theme for a standard button's text, and the theme asks the application's
// translators under its own name: "QPlatformTheme", or "QGnomeTheme" on GNOME-like desktops,
// which spells some texts with a shortcut marker. The shortcut letters of "&Yes" and "&No" mean
// nothing in Vietnamese, so the texts carry none.
class StandardButtonTexts : public QTranslator {
public:
    using QTranslator::QTranslator;

    bool isEmpty() const override { return false; }

    QString translate(const char* context, const char* source, const char*, int) const override {
        const QLatin1String theme(context ? context : "");
        if (theme != QLatin1String("QPlatformTheme") && theme != QLatin1String("QGnomeTheme")) return {};
        const QLatin1String text(source ? source : "");
        if (text == QLatin1String("&Yes")) return QStringLiteral(u"Có");
        if (text == QLatin1String("&No")) return QStringLiteral(u"Không");
        if (text == QLatin1String("Cancel") || text == QLatin1String("&Cancel")) return QStringLiteral(u"Hủy");
        if (text == QLatin1String("OK") || text == QLatin1String("&OK")) return QStringLiteral(u"Đồng ý");
        return {};
    }
};

}  // namespace

void configure_application() {
    QCoreApplication::setApplicationName(from_utf8(core::APP_NAME));
    QCoreApplication::setOrganizationName(from_utf8(core::ORGANIZATION_NAME));
    QApplication::setWindowIcon(korvane_icon());
    QApplication::setFont(application_font());
    qApp->setStyleSheet(APP_STYLE);
    // Before the start-up gate's first box: the standard buttons speak Vietnamese everywhere.
    install_standard_button_texts();
}

void install_standard_button_texts() {
    static QPointer<StandardButtonTexts> installed;
    if (installed || !QCoreApplication::instance()) return;
    installed = new StandardButtonTexts(QCoreApplication::instance());
    QCoreApplication::installTranslator(installed);
}

}  // namespace korvane::look
