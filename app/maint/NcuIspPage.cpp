// The NCU_ISP page: polling-ID boxes, a memo and four buttons that do nothing; only
// "Read" has a handler, and it is empty.
#include "app/TForm1.h"

void TForm1::ReadClick() {}
