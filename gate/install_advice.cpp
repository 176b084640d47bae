/*
 * Words the advice shown when the updater refuses the installation folder, choosing one of two
 * texts by whether that folder has the self-contained layout.
 */
#include "gate/install_advice.hpp"

#include "gate/qt_text.hpp"
#include "look/assets.hpp"

namespace korvane::gate {

QString installation_advice(const std::filesystem::path& install_dir, std::string_view version) {
    const QString v = from_utf8(version);
    const QString folder = from_utf8(SUGGESTED_LAYOUT_FOLDER);
    if (look::self_contained_layout(install_dir))
        return QStringLiteral(u"Cách cập nhật bản cài này: cài bản tự cập nhật của phiên bản %1 vào một thư mục "
                              u"riêng thuộc về bạn (ví dụ %2) rồi mở KORVANE từ thư mục đó.")
            .arg(v, folder);
    // One arg call with both values substitutes in a single pass, so a "%2" inside the version
    // text would not be replaced by the folder.
    return QStringLiteral(u"Cách cập nhật bản cài này: cài phiên bản %1 theo đúng cách đã cài bản đang chạy, bằng gói "
                          u"cài đặt của hệ thống hoặc bằng lệnh cmake --install nếu bản này được cài từ mã nguồn. "
                          u"Muốn KORVANE tự cập nhật, hãy cài bản tự cập nhật vào một thư mục riêng của bạn, ví dụ %2.")
        .arg(v, folder);
}

}  // namespace korvane::gate
