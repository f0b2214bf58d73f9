// Every sentence the program shows a user, in one place, in the simple
// Egyptian Arabic the whole interface speaks. Code names the constant; the
// wording changes here and nowhere else. The page keeps its own table.
#pragma once
#include <string_view>

namespace dv::msg {

// ---- Why the engine failed (engine/errors.cpp picks one) ----
inline constexpr std::string_view diskFull = "المساحة على الجهاز خلصت. فضّي شوية مساحة أو اختار مجلد على قرص تاني وجرّب تاني.";
inline constexpr std::string_view readOnly = "المجلد ده للقراءة بس ومينفعش أحفظ فيه. اختار مجلد تاني تنزّل فيه.";
inline constexpr std::string_view nameTooLong = "اسم الملف أطول من اللي الجهاز يقبله. جرّب تختار مجلد مساره أقصر.";
inline constexpr std::string_view denied = "مفيش صلاحية أحفظ في المجلد ده. اختار مجلد تاني تنزّل فيه.";
inline constexpr std::string_view subtitlesFailed =
    "مقدرتش أنزّل الترجمة اللي اخترتها. نزّل الفيديو من غير ترجمة أو اختار لغة تانية.";
inline constexpr std::string_view unsupportedLink = "الرابط ده مش مدعوم أو مفيهوش فيديو.";
inline constexpr std::string_view truncatedLink = "الرابط ده ناقص، شكله اتقطع وانت بتنسخه. انسخ الرابط كله تاني.";
inline constexpr std::string_view ageWall =
    "الفيديو ده للكبار بس والموقع عايز تسجيل دخول يتأكد من سنك، والبرنامج مبيدخلش بحسابك.";
inline constexpr std::string_view botCheck = "يوتيوب طلب تسجيل دخول للتأكد إنك مش روبوت. جرّب «تحديث المحرك» وبعدين حاول تاني.";
inline constexpr std::string_view privateVideo = "الفيديو ده خاص أو محتاج تسجيل دخول، مينفعش ينزل.";
inline constexpr std::string_view signInWall =
    "الفيديو ده محتاج تسجيل دخول أو اشتراك في الموقع، والبرنامج مبيدخلش بحسابك. جرّب فيديو متاح للكل.";
inline constexpr std::string_view geoWall = "الفيديو ده مش متاح في بلدك، الموقع قافله على بلاد معينة.";
inline constexpr std::string_view siteChanged = "الموقع غيّر حاجة وسبّب مشكلة. دوس «تحديث المحرك» تحت وجرّب تاني.";
inline constexpr std::string_view missingFragment =
    "جزء من الفيديو مش موجود على الموقع، فمقدرتش أكمّل. جرّب تاني بعد شوية أو اختار جودة تانية.";
inline constexpr std::string_view notFound = "الصفحة أو الملف مش موجود، اتأكد من الرابط.";
inline constexpr std::string_view connectionRefused = "الموقع رافض الاتصال دلوقتي. اتأكد من الرابط أو جرّب تاني بعد شوية.";
inline constexpr std::string_view nameNotResolved = "مقدرتش ألاقي الموقع ده. اتأكد إن النت شغال وإن اسم الموقع في الرابط صح.";
inline constexpr std::string_view tlsFailed =
    "مقدرتش أعمل اتصال آمن بالموقع. اتأكد إن ساعة وتاريخ الجهاز مظبوطين وجرّب تاني.";
inline constexpr std::string_view dropped = "الاتصال اتقطع في نص التحميل. اتأكد إن النت شغال وجرّب تاني.";
inline constexpr std::string_view timedOut = "الموقع مردّش في الوقت المعقول. اتأكد إن النت شغال وجرّب تاني بعد شوية.";
inline constexpr std::string_view offline = "مفيش اتصال بالإنترنت أو الموقع مش بيرد.";
inline constexpr std::string_view drm = "الفيديو ده محمي ضد النسخ (DRM)، ومينفعش يتنزّل.";
inline constexpr std::string_view encrypted = "الفيديو ده متشفّر بطريقة البرنامج ميعرفش يفكّها، فمينفعش يتنزّل.";
inline constexpr std::string_view noFormat = "الجودة اللي اخترتها مش متاحة للفيديو ده. حلّل الرابط تاني واختار جودة تانية.";
inline constexpr std::string_view unavailable = "الفيديو مش متاح (ممكن يكون اتمسح أو محجوب في بلدك).";
// No rule knew the engine's words; they go to the details line only.
inline constexpr std::string_view unknownFailure = "حصلت مشكلة ومقدرتش أكمّل. جرّب تاني، ولو فضلت تحصل شوف التفاصيل.";

// ---- The self-update (engine/errors.cpp, updateErr) ----
inline constexpr std::string_view updateFailed = "التحديث فشل: ";  // followed by one of the reasons below
inline constexpr std::string_view updateTooLong = "التحديث أخد وقت أطول من اللازم فوقّفته. جرّب تاني بعد شوية.";
inline constexpr std::string_view updateNoEngine = "مقدرتش أشغّل المحرك. اقفل البرنامج وافتحه تاني.";
inline constexpr std::string_view updateOther = "حصلت مشكلة في التحديث. جرّب تاني بعد شوية.";
inline constexpr std::string_view updateNotHere = "النسخة دي من المحرك مبتتحدّثش من جوه البرنامج.";
inline constexpr std::string_view updateBroken = "النسخة الجديدة وصلت ناقصة أو بايظة. جرّب تاني بعد شوية.";
inline constexpr std::string_view updateCannotWrite = "مقدرتش أكتب النسخة الجديدة على الجهاز. اقفل البرنامج وافتحه تاني وجرّب.";
inline constexpr std::string_view updateOffline = "مقدرتش أوصل لسيرفر التحديثات. اتأكد إن النت شغال وجرّب تاني.";

// ---- The analysis of a link (engine/probe.cpp), beside the ones below ----
inline constexpr std::string_view analysisTimedOut = "التحليل أخد وقت أطول من اللازم فوقّفته. جرّب تاني بعد شوية.";
inline constexpr std::string_view noMedia = "الرابط ده مفيهوش فيديو ولا صوت ينفع يتنزّل.";

// ---- The download choices of an analysis (engine/probe_model.cpp, engine/media_list.cpp) ----
inline constexpr std::string_view choiceBest = "فيديو بأعلى جودة";
inline constexpr std::string_view choiceMp3 = "صوت بس MP3";
inline constexpr std::string_view choiceBestAudio = "صوت بس بأعلى جودة";
inline constexpr std::string_view choiceBestAudioSub = "من غير تحويل";
inline constexpr std::string_view choiceOrLower = "أو أقل";  // under a height of a whole list

// Downloads and compressions (engine/download.cpp, engine/recompress.cpp,
// engine/jobs.cpp and their handlers). A sentence ending in ": " is followed
// by a folder or the system's own words.
inline constexpr std::string_view busy = "الجهاز مشغول جدًا دلوقتي، جرّب تاني بعد شوية.";
inline constexpr std::string_view cannotMakeFolder = "مقدرتش أعمل المجلد ده: ";
inline constexpr std::string_view cannotMakeStaging = "مقدرتش أعمل مجلد مؤقت جوّه مجلد التحميل: ";
inline constexpr std::string_view cannotStartEngine = "مقدرتش أشغّل المحرك: ";
inline constexpr std::string_view itemLeftList = "الفيديو ده مبقاش في القايمة (يمكن القايمة اتغيّرت). حلّل الرابط تاني.";
inline constexpr std::string_view savedOutside = "المحرك قال إن الملف اتحفظ برّه مجلد التحميل، فوقّفت التحميل.";
inline constexpr std::string_view severalVideos =
    "الصفحة دي فيها أكتر من فيديو. حلّل الرابط تاني وهتلاقي قايمة بالفيديوهات تختار منها اللي عايزه.";
inline constexpr std::string_view notMedia = "الموقع بعت ملف مش فيديو ولا صوت، فمسحته علشان أمان جهازك.";
inline constexpr std::string_view cannotMove = "مقدرتش أنقل الملف لمجلد التحميل: ";
inline constexpr std::string_view compressedSuffix = " (مضغوط)";  // after a file's name
inline constexpr std::string_view untitled = "فيديو";              // a file name when the title leaves nothing
inline constexpr std::string_view soundOnlyKept = "الملف ده صوت بس ومفيهوش فيديو يتضغط، الملف الأصلي محفوظ.";
inline constexpr std::string_view compressFailedKept = "التحميل خلص بس الضغط فشل، الملف الأصلي محفوظ.";
inline constexpr std::string_view recompressFailedKept = "الضغط فشل، الملف الأصلي محفوظ.";
inline constexpr std::string_view cannotSaveCompressed = "مقدرتش أحفظ الملف المضغوط: ";
inline constexpr std::string_view notFinished = "التحميل ده مش موجود أو لسه مخلصش.";
inline constexpr std::string_view soundOnly = "الملف ده صوت بس ومفيهوش فيديو يتضغط.";
inline constexpr std::string_view fileGone = "الملف مبقاش موجود مكانه.";

inline constexpr std::string_view cannotPause = "التحميل ده مش شغال دلوقتي علشان يتوقف.";
inline constexpr std::string_view cannotResume = "التحميل ده مش واقف ولا اتقطع علشان يكمّل.";
inline constexpr std::string_view cannotRetry = "التحميل ده مينفعش يتعاد دلوقتي.";
// A download folder too long for the engine on a Windows whose long-path
// policy is off (platform/long_paths.h).
inline constexpr std::string_view folderTooLong =
    "مسار المجلد ده طويل أوي على الويندوز بتاعك، والتحميل هيفشل فيه. "
    "اختار مجلد مساره أقصر، زي مجلد على طول جوه C:\\ أو D:\\ (مثلًا C:\\دورفالا)، وبعدين نزّل تاني.";

// Recording a live broadcast (engine/record.cpp, engine/jobs.cpp).
inline constexpr std::string_view cannotFindStream = "مقدرتش ألاقي البث علشان أسجّله.";
inline constexpr std::string_view nothingRecorded = "التسجيل خلص من غير ما يتسجّل حاجة من البث.";
inline constexpr std::string_view notRecording = "التسجيل ده مش شغال دلوقتي علشان يقف.";

// Analysis (engine/probe.cpp).
inline constexpr std::string_view notALink = "ده مش رابط. الصق رابط يبدأ بـ https://";
inline constexpr std::string_view tooMuchData = "الصفحة دي فيها بيانات أكتر من اللي البرنامج يقدر يقراه.";
inline constexpr std::string_view cannotReadInfo = "مقدرتش أقرأ بيانات الفيديو.";
inline constexpr std::string_view emptyList = "القايمة دي فاضية، مفيهاش ولا فيديو.";

// Start-up (app/).
// A folder of the program's own that cannot be used safely. The folder's
// path follows on the next line.
inline constexpr std::string_view privateDirForeign =
    "المجلد ده بتاع مستخدم تاني على الجهاز، وعلشان أمانك مش هشتغل منه. امسحه أو غيّر صاحبه وافتحني تاني:";
inline constexpr std::string_view cannotPrepareEngine = "مقدرتش أجهّز المحرك: ";
inline constexpr std::string_view downloadsFolderName = "دورفالا";  // the default folder, inside Downloads

// The desktop (desktop/, api/desktop.cpp, app/startup.cpp).
// The program's name: the page's <title>, so also the app window's title.
inline constexpr std::string_view appName = "دورفالا";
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

// A setting changed on the page when its file could not be written: the
// change is not kept, nor used.
inline constexpr std::string_view settingsNotSaved =
    "مقدرتش أحفظ الإعدادات على الجهاز، فرجّعتها زي ما كانت. اتأكد إن فيه مساحة فاضية وجرّب تاني.";

// The desktop notification when the last download ends after the window
// was closed.
inline constexpr std::string_view downloadsEndedTitle = "دورفالا";
inline constexpr std::string_view downloadsEndedText = "التحميلات خلصت. الملفات مستنياك في مجلد التحميلات.";

}  // namespace dv::msg
