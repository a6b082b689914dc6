#include "SysError.h"

#include <cstring>

std::string SysErrorMessage(int Error)
{
    char buf[512];
    // GNU strerror_r: returns a pointer to the text, which may or may not be buf.
    std::string text = strerror_r(Error, buf, sizeof buf);
    if (text.size() > 256) text.resize(256);
    while (!text.empty() && (static_cast<unsigned char>(text.back()) <= 32 || text.back() == '.')) text.pop_back();
    return text;
}
