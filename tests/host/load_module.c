/* Loads one module file by its path alone, as a host does, and converts
 * EUC-KR "Hello, 한글!" to the module's target with its _icv_iconv: the
 * module file must find the tables library beside it by itself.
 * Usage: load_module EUC-KR%UTF-8.so; prints the output bytes. */
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: load_module MODULE_FILE\n");
        return 2;
    }
    void *module = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (module == NULL) {
        fprintf(stderr, "load_module: %s\n", dlerror());
        return 1;
    }
    void *(*open)(void) = (void *(*)(void))dlsym(module, "_icv_open");
    size_t (*convert)(void *, const char **, size_t *, char **, size_t *) =
        (size_t (*)(void *, const char **, size_t *, char **, size_t *))dlsym(module, "_icv_iconv");
    void (*close_cd)(void *) = (void (*)(void *))dlsym(module, "_icv_close");
    if (open == NULL || convert == NULL || close_cd == NULL) {
        fprintf(stderr, "load_module: %s lacks an entry point\n", argv[1]);
        return 1;
    }
    void *cd = open();
    if (cd == (void *)-1) {
        fprintf(stderr, "load_module: _icv_open failed\n");
        return 1;
    }
    const char text[] = "Hello, \xc7\xd1\xb1\xdb!\n";
    const char *in = text;
    size_t in_left = strlen(text);
    char out[256];
    char *o = out;
    size_t out_left = sizeof out;
    if (convert(cd, &in, &in_left, &o, &out_left) == (size_t)-1 || in_left != 0) {
        fprintf(stderr, "load_module: the conversion failed\n");
        return 1;
    }
    fwrite(out, 1, sizeof out - out_left, stdout);
    close_cd(cd);
    dlclose(module);
    return 0;
}
