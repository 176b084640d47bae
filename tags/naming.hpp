#pragma once
// Small helpers shared by the single and the batch rename. Internal to tags/.
#include <QString>

#include <filesystem>
#include <string>
#include <string_view>

namespace korvane::tags::naming {

QString qs(std::string_view s);
std::string utf8(const QString& s);
std::string casefold(std::string_view s);  // full Unicode case folding
std::string upper(std::string_view s);

// Each run of < > : " / \ | ? * becomes one "_".
std::string replace_forbidden_runs(std::string_view value);
std::string strip_spaces_and_dots(std::string_view value);
bool is_reserved(std::string_view stem);

// Refuses a file name that is empty, "." or "..", holds a path separator, a drive prefix, NUL or
// another control character: ValueError "Tên file không hợp lệ: <name>".
void require_plain_file_name(const std::string& name);

bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);
// Whether anything (a dangling link included) is at the path; FileError when that cannot be told.
bool exists_at(const std::filesystem::path& p);
// "stem (n).ext" beside the path.
std::filesystem::path numbered(const std::filesystem::path& destination, long long n);
// Renames without ever replacing; FileExistsError(taken_message) when the destination is taken.
void move_no_replace(const std::filesystem::path& from, const std::filesystem::path& to, const std::string& taken_message);

}  // namespace korvane::tags::naming
