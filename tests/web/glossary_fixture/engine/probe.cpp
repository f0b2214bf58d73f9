// A program source: sentences belong in platform/messages.h.
const char* a = "https://example.test/";  // no Arabic: fine
const char* b = "صوت فقط";  // planted twice: Arabic outside the table, and a replaced word
