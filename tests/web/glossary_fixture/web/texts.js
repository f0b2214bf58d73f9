// A replaced word in a comment is no fault: غير معروف
export const text = {
  size: "الحجم غير معروف", // planted: a replaced word in the page's table
  fine: 'الحجم مش معروف',
};
