/* The system calls newlib's stdio needs on a bare board, as firmware
 * projects write them: stdout and stderr go to the USART1 console, the heap
 * is a static pool, and files do not exist. */
#include <errno.h>
#include <stddef.h>
#include <sys/stat.h>

#include "image.h"

#undef errno
extern int errno;

int _write(int file, const char *data, int length)
{
    (void)file;
    for (int i = 0; i < length; i++) {
        const char text[2] = {data[i], '\0'};
        print(text);
    }
    return length;
}

void *_sbrk(ptrdiff_t increment)
{
    static uint8_t heap[4096] __attribute__((aligned(8)));
    static size_t used;
    if (increment < 0 || used + (size_t)increment > sizeof heap) {
        errno = ENOMEM;
        return (void *)-1;
    }
    void *previous = &heap[used];
    used += (size_t)increment;
    return previous;
}

int _close(int file)
{
    (void)file;
    return -1;
}

int _fstat(int file, struct stat *status)
{
    (void)file;
    status->st_mode = S_IFCHR;
    return 0;
}

int _isatty(int file)
{
    (void)file;
    return 1;
}

int _lseek(int file, int offset, int whence)
{
    (void)file;
    (void)offset;
    (void)whence;
    return 0;
}

int _read(int file, char *data, int length)
{
    (void)file;
    (void)data;
    (void)length;
    return 0;
}

int _getpid(void) { return 1; }

int _kill(int pid, int signal)
{
    (void)pid;
    (void)signal;
    errno = EINVAL;
    return -1;
}

void _exit(int status)
{
    (void)status;
    for (;;) {
    }
}
