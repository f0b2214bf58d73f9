// Every sentence the page shows or announces, in one place. Code names the
// entry; the wording changes here and nowhere else. Entries that take a value
// are functions of it.
export const text = {
  appName: "دورفالا",
  unexpected: "حصلت مشكلة غير متوقعة.",
  video: "فيديو",

  // The program has ended.
  programGone: "البرنامج اتقفل، والتحميلات وقفت. شغّل دورفالا تاني علشان تكمّل.",
  stoppedByGone: "وقف: البرنامج اتقفل",

  // The choices of one link.
  sizeUnknown: "الحجم غير معروف",
  sizeAbout: (size) => "≈ " + size,
  listCount: (count, shown, truncated) =>
    "قايمة فيها " + count + " فيديو" + (truncated ? " (معروض أول " + shown + " بس)" : ""),
  listItem: (index) => "فيديو " + index,
  itemNumber: (index) => "رقم " + index,
  tickedCount: (ticked, all) => "مختار " + ticked + " من " + all,

  // Subtitles.
  automatic: " (مترجمة آليًا)",
  arabicSubtitles: "ترجمة عربية",
  noSubtitles: "من غير",
  otherLanguage: "أو بلغة تانية:",
  language: "اللغة:",

  // The downloads list.
  choiceAudio: (format) => "صوت فقط " + format.toUpperCase(),
  choiceBest: "فيديو بأعلى جودة",
  state: {
    waiting: () => "مستني دوره",
    starting: () => "بجهّز...",
    downloading: (percent) => (percent > 0 ? "بنزّل... " + Math.round(percent) + "%" : "بجهّز..."),
    merging: () => "بدمج الصوت والصورة...",
    compressing: (percent) => "بضغط الفيديو... " + Math.round(percent) + "%",
    done: () => "تم التحميل ✔",
    canceled: () => "اتلغى التحميل.",
    error: () => "التحميل فشل",
  },
  fileMissing: "الملف مبقاش موجود مكانه.",
  remaining: (eta) => "متبقي " + eta,
  cancel: "إلغاء",
  openFile: "فتح الملف",
  showInFolder: "إظهار في المجلد",
  downloadAgain: "تحميل تاني",
  compressVideo: "اضغط الفيديو",
  forget: "شيل من القايمة",
  startCompressing: "ابدأ الضغط",
  compressLevel: "مستوى الضغط",
  compressStarted: (title) => "بدأ ضغط الفيديو " + title,
  downloadStarting: "بدأ التحميل...",
  downloadStarted: (title) => "بدأ التحميل... " + title,
  listStarted: (count) => "بدأ تحميل " + count + " فيديو",
  windowTitle: (running, percent, name) => running + " • " + percent + "% · " + name,

  // The engine line in the footer.
  engineReady: "المحرك جاهز",
  versionPart: (version) => " • إصدار " + version,
  enginePreparing: "بجهّز المحرك...",
  engineUpdating: "بحدّث المحرك...",
  engineUpdated: " (اتحدّث ✔)",
  engineLatest: " (آخر إصدار ✔)",
  updateFailed: "تعذّر التحديث.",
  details: "التفاصيل",
};
