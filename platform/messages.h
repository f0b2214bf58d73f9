// Every sentence the program shows a user, in one place, in the simple
// Egyptian Arabic the whole interface speaks. Code names the constant; the
// wording changes here and nowhere else. The page keeps its own table.
#pragma once
#include <string_view>

namespace dv::msg {

// Downloads and compressions (engine/download.cpp, engine/recompress.cpp,
// engine/jobs.cpp and their handlers). A sentence ending in ": " is followed
// by a folder or the system's own words.
inline constexpr std::string_view busy = "الجهاز مشغول جدًا دلوقتي، جرّب تاني بعد شوية.";
inline constexpr std::string_view cannotMakeFolder = "مقدرتش أعمل المجلد ده: ";
inline constexpr std::string_view cannotMakeStaging = "مقدرتش أعمل مجلد مؤقت جوّه مجلد التحميل: ";
inline constexpr std::string_view cannotStartEngine = "مقدرتش أشغّل المحرك: ";
inline constexpr std::string_view downloadFailed = "فشل التحميل";  // goes through the engine-error table
inline constexpr std::string_view itemLeftList = "الفيديو ده مبقاش في القائمة (يمكن القائمة اتغيرت). حلّل الرابط تاني.";
inline constexpr std::string_view savedOutside = "المحرك قال إن الملف اتحفظ برّه مجلد التحميل، فوقّفت التحميل.";
inline constexpr std::string_view severalVideos =
    "الصفحة دي فيها أكتر من فيديو. حلّل الرابط تاني وهتلاقي قايمة بالفيديوهات تختار منها اللي عايزه.";
inline constexpr std::string_view notMedia = "الموقع بعت ملف مش فيديو ولا صوت، فمسحته عشان أمان جهازك.";
inline constexpr std::string_view cannotMove = "مقدرتش أنقل الملف لمجلد التحميل: ";
inline constexpr std::string_view compressedSuffix = " (مضغوط)";  // after a file's name
inline constexpr std::string_view untitled = "فيديو";              // a file name when the title leaves nothing
inline constexpr std::string_view soundOnlyKept = "الملف ده صوت بس ومفيهوش فيديو يتضغط، الملف الأصلي محفوظ.";
inline constexpr std::string_view compressFailedKept = "التحميل تمّ لكن الضغط فشل، الملف الأصلي محفوظ.";
inline constexpr std::string_view recompressFailedKept = "الضغط فشل، الملف الأصلي محفوظ.";
inline constexpr std::string_view cannotSaveCompressed = "مقدرتش أحفظ الملف المضغوط: ";
inline constexpr std::string_view notFinished = "التحميل ده مش موجود أو لسه مخلصش.";
inline constexpr std::string_view soundOnly = "الملف ده صوت بس ومفيهوش فيديو يتضغط.";
inline constexpr std::string_view fileGone = "الملف مبقاش موجود مكانه.";

inline constexpr std::string_view cannotPause = "التحميل ده مش شغال دلوقتي عشان يتوقف.";
inline constexpr std::string_view cannotResume = "التحميل ده مش واقف ولا متقطع عشان يكمل.";
inline constexpr std::string_view cannotRetry = "التحميل ده مينفعش يتعاد دلوقتي.";
// A download folder too long for the engine on a Windows whose long-path
// policy is off (platform/long_paths.h).
inline constexpr std::string_view folderTooLong =
    "مسار المجلد ده طويل أوي على الويندوز بتاعك، والتنزيل هيفشل فيه. "
    "اختار مجلد مساره أقصر، زي مجلد على طول جوه C:\\ أو D:\\ (مثلًا C:\\دورفالا)، وبعدين نزّل تاني.";

// Analysis (engine/probe.cpp).
inline constexpr std::string_view notALink = "ده مش رابط. الصق رابط يبدأ بـ https://";
inline constexpr std::string_view tooMuchData = "الصفحة دي فيها بيانات أكتر من اللي البرنامج يقدر يقراه.";
inline constexpr std::string_view cannotReadInfo = "مقدرتش أقرأ بيانات الفيديو.";
inline constexpr std::string_view emptyList = "القائمة دي فاضية، مفيهاش ولا فيديو.";

// Start-up (app/).
// A folder of the program's own that cannot be used safely. The folder's
// path follows on the next line.
inline constexpr std::string_view privateDirForeign =
    "المجلد ده بتاع مستخدم تاني على الجهاز، وعشان أمانك مش هشتغل منه. امسحه أو غيّر صاحبه وافتحني تاني:";
inline constexpr std::string_view privateDirFailed = "مقدرتش أعمل المجلد اللي بحفظ فيه حاجاتي:";
inline constexpr std::string_view cannotPrepareEngine = "مقدرتش أجهّز المحرك: ";
inline constexpr std::string_view downloadsFolderName = "دورفالا";  // the default folder, inside Downloads

// The desktop (desktop/, api/desktop.cpp, app/startup.cpp).
// The folder dialog's title.
inline constexpr std::string_view chooseFolderTitle = "اختار المجلد اللي هتنزل فيه";
// "Open the file" and "show in folder" when the system could not do it.
inline constexpr std::string_view cannotOpenFile = "مقدرتش أفتح الملف. جرّب تفتحه من المجلد بتاعه.";
inline constexpr std::string_view cannotOpenFolder = "مقدرتش أفتح المجلد.";
// A second start on a machine whose page sits in a tab of the default
// browser, which is still open: no second tab, only this.
inline constexpr std::string_view openInBrowser = "دورفالا مفتوح في المتصفح";

// The page's «افتح الملف» / «افتح مكانه» on a file that is gone.
inline constexpr std::string_view fileMoved = "الملف مبقاش موجود مكانه: اتنقل أو اتمسح.";
// «افتح مجلد التحميلات» when the folder is gone or cannot be opened.
inline constexpr std::string_view folderMissing = "مجلد التحميلات مبقاش موجود. اختار مجلد تاني.";
inline constexpr std::string_view folderNotOpened = "مقدرتش أفتح مجلد التحميلات.";

}  // namespace dv::msg
