/* Converts a line by encoding names through the installed library and
 * checks the result; exit status 0 when it is right. */
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <iso2022kr-iconv/icvh.h>

int main(void)
{
    static const char text[] = "\x1b$)CHi \x0eGQ1[\x0f";
    static const char want[] = "Hi \xed\x95\x9c\xea\xb8\x80";   /* "Hi 한글" */
    icvh_t cd = icvh_open("UTF-8", "ISO-2022-KR");
    if (cd == (icvh_t)-1) {
        fprintf(stderr, "icvh_open: %s\n", icvh_error());
        return 1;
    }
    const char *in = text;
    size_t inleft = sizeof text - 1;
    char out[64];
    char *op = out;
    size_t outleft = sizeof out;
    if (icvh_iconv(cd, &in, &inleft, &op, &outleft) == (size_t)-1 ||
        icvh_iconv(cd, NULL, NULL, &op, &outleft) == (size_t)-1) {
        fprintf(stderr, "icvh_iconv: %s\n", strerror(errno));
        return 1;
    }
    icvh_close(cd);
    if ((size_t)(op - out) != sizeof want - 1 || memcmp(out, want, sizeof want - 1) != 0) {
        fprintf(stderr, "wrong output\n");
        return 1;
    }
    return 0;
}
