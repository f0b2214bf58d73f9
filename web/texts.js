// Every sentence the page shows or announces, in one place and one voice:
// simple, friendly Egyptian Arabic, with the words of README's glossary.
// Code names the entry; the wording changes here and nowhere else. Entries
// that take a value are functions of it. No other module holds Arabic text
// (tests/web/glossary_check.mjs keeps it so).

// Arabic counting: «فيديو واحد، فيديوهين، 3 فيديوهات، 11 فيديو، 100 فيديو».
export function counted(n, forms) {
  if (n == 0) return forms.none;
  if (n == 1) return forms.one;
  if (n == 2) return forms.two;
  const tens = n % 100;
  return n + " " + (tens >= 3 && tens <= 10 ? forms.few : forms.many);
}
const videos = { none: "مفيش فيديوهات", one: "فيديو واحد", two: "فيديوهين", few: "فيديوهات", many: "فيديو" };
const downloads = { none: "مفيش تحميلات", one: "تحميل واحد", two: "تحميلين", few: "تحميلات", many: "تحميل" };
const links = { none: "مفيش روابط", one: "رابط واحد", two: "رابطين", few: "روابط", many: "رابط" };

export const text = {
  appName: "دورفالا",
  unexpected: "حصلت مشكلة مش متوقعة.",
  video: "فيديو",

  // The markup's words, filled in at start (data-text, data-label, data-placeholder).
  page: {
    tagline: "الصق الرابط واختار الجودة ونزّل",
    link: "رابط الفيديو",
    linkHint: "الصق رابط الفيديو هنا (يوتيوب، فيسبوك، وغيره)",
    paste: "لصق",
    analyse: "تحليل الرابط",
    analysing: "بجيب بيانات الفيديو...",
    stopAnalysis: "إلغاء",
    listVideos: "فيديوهات القايمة",
    tickAll: "اختار الكل",
    tickNone: "شيل الكل",
    quality: "اختار الجودة",
    compressAfter: "اضغط الفيديو بعد التحميل (يقلل الحجم)",
    compressLevel: "مستوى الضغط",
    levelLight: "ضغط خفيف",
    levelMedium: "ضغط متوسط (لحد 720p)",
    levelStrong: "ضغط قوي (لحد 480p)",
    subtitles: "الترجمة",
    arabicSubtitles: "ترجمة عربية",
    otherLanguage: "لغة تانية للترجمة:",
    folder: "المجلد",
    pickFolder: "اختار مجلد",
    download: "نزّل",
    tickOne: "اختار فيديو واحد على الأقل علشان تنزّل.",
    downloads: "التحميلات",
    search: "دوّر في التحميلات",
    clearFinished: "امسح المنتهية",
    engineStarting: "المحرك: ...",
    updateEngine: "تحديث المحرك",
    more: "خيارات تانية",
    openFolder: "افتح مجلد التحميلات",
    settings: "الإعدادات",
    atOnce: "تحميلات في نفس الوقت",
    speedLimit: "أقصى سرعة",
    theme: "الشكل",
    themeDark: "غامق",
    themeLight: "فاتح",
    themeSystem: "زي الجهاز",
    largeText: "كلام أكبر",
    clipboardOffer: "اعرض عليّا الرابط اللي نسخته",
    close: "اقفل",
    offerYes: "أيوه، افتحه",
    offerNo: "لأ",
    stay: "خليك هنا",
  },
  noLimit: "من غير حد",
  perSecond: (size) => size + "/ث",

  // The program has ended.
  programGone: "البرنامج اتقفل، والتحميلات وقفت. شغّل دورفالا تاني علشان تكمّل.",
  stoppedByGone: "وقف: البرنامج اتقفل",
  leaving: "التحميلات هتكمل في الخلفية",

  // The choices of one link.
  sizeUnknown: "الحجم مش معروف",
  sizeAbout: (size) => "حوالي " + size,  // an estimate from a bit rate
  live: "بث مباشر",
  recordStream: "سجّل البث",
  listCount: (count, shown, truncated) =>
    "قايمة فيها " + counted(count, videos) + (truncated ? " (ظاهر أول " + shown + " بس)" : ""),
  linksList: "روابط كتير",
  linksCount: (count) => counted(count, links),
  listItem: (index) => "فيديو " + index,
  itemNumber: (index) => "رقم " + index,
  tickedCount: (ticked, all) => "مختار " + ticked + " من " + all,
  showAll: "عرض الكل",
  showLess: "عرض أقل",
  pasteRefused: "مقدرتش أقرأ الحافظة. دوس Ctrl+V في خانة الرابط.",
  clipboardEmpty: "الحافظة فاضية.",
  offerLink: "تنزّل الرابط ده؟",

  // Subtitles.
  automatic: " (مترجمة آليًا)",
  arabicSubtitles: "ترجمة عربية",
  noSubtitles: "من غير",
  otherLanguage: "أو بلغة تانية:",
  language: "اللغة:",

  // The downloads list.
  choiceAudio: (format) => "صوت بس " + format.toUpperCase(),
  choiceBest: "فيديو بأعلى جودة",
  state: {
    waiting: () => "مستني دوره",
    starting: () => "بجهّز...",
    downloading: (percent) => (percent > 0 ? "بنزّل... " + Math.round(percent) + "%" : "بجهّز..."),
    merging: () => "بدمج الصوت والصورة...",
    compressing: (percent) => "بضغط الفيديو... " + Math.round(percent) + "%",
    recording: () => "بسجّل البث...",
    paused: () => "متوقف مؤقتًا",
    interrupted: () => "اتقطع",
    done: () => "تم التحميل ✔",
    canceled: () => "اتلغى التحميل.",
    error: () => "التحميل فشل",
  },
  compressedCopy: "نسخة مضغوطة",
  // «22 → 7 م.ب (−68 %)»: the numbers run left to right in a right-to-left line.
  compressedSizes: (before, after, percent) => ({ change: before + " → " + after, unit: " م.ب ", saved: "(−" + percent + " %)" }),
  keptAfterCancel: "اتلغى الضغط، والفيديو اللي اتنزّل محفوظ وتقدر تفتحه.",
  fileMissing: "الملف مبقاش موجود مكانه: اتنقل أو اتمسح.",
  remaining: (eta) => "فاضل " + eta,
  cancel: "إلغاء",
  undo: "تراجع",
  canceling: "هيتلغى بعد شوية...",
  confirmCancel: "التحميل عدّى النص. تلغيه برضه؟",
  yesCancel: "أيوه، الغيه",
  noKeep: "لأ، كمّل",
  pause: "وقّف مؤقتًا",
  stopRecording: "وقّف التسجيل",
  recordedSoFar: "اتسجّل",  // before the time and size so far
  recording: "تسجيل بث",
  resume: "كمّل",
  openFile: "افتح الملف",
  showInFolder: "افتح مكانه",
  downloadAgain: "تحميل تاني",
  compressVideo: "اضغط الفيديو",
  forget: "شيل من القايمة",
  startCompressing: "ابدأ الضغط",
  compressLevel: "مستوى الضغط",
  compressStarted: (title) => "بدأ ضغط الفيديو " + title,
  downloadStarting: "بدأ التحميل...",
  downloadStarted: (title) => "بدأ التحميل... " + title,
  listStarted: (count) => "بدأ تحميل " + counted(count, videos),
  windowTitle: (running, percent, name) => counted(running, downloads) + " • " + percent + "% · " + name,
  noMatch: "مفيش تحميلات بالاسم ده.",
  actionFailed: "مقدرتش أعمل ده دلوقتي.",

  // The engine line in the footer.
  engineReady: "المحرك جاهز",
  versionPart: (version) => " • إصدار " + version,
  appVersion: (version) => "دورفالا " + version,
  enginePreparing: "بجهّز المحرك...",
  engineUpdating: "بحدّث المحرك...",
  engineUpdated: " (اتحدّث ✔)",
  engineLatest: " (آخر إصدار ✔)",
  updateFailed: "مقدرتش أحدّث المحرك. جرّب تاني.",
  details: "التفاصيل",
  settingsFailed: "مقدرتش أحفظ الإعداد ده.",
  folderFailed: "مقدرتش أفتح المجلد.",
};
