// The program's table. A replaced word in a comment is no fault: تعذّر
inline constexpr std::string_view fine = "مقدرتش أفتح الملف.";
inline constexpr std::string_view planted = "تعذّر فتح الملف.";  // planted: a replaced word in the program's table
