// The four routines GCC may call from freestanding code for block copies,
// fills and comparisons. Plain 16-bit string instructions: every address
// of the program lies in its one segment.
extern "C" {

using size_t = __SIZE_TYPE__;

void* memset(void* destination, int value, size_t count)
{
    void* d = destination;
    asm volatile("rep stosb" : "+D"(d), "+c"(count) : "a"(value) : "memory");
    return destination;
}

void* memcpy(void* destination, const void* source, size_t count)
{
    void* d = destination;
    asm volatile("rep movsb" : "+D"(d), "+S"(source), "+c"(count) : : "memory");
    return destination;
}

void* memmove(void* destination, const void* source, size_t count)
{
    if (destination <= source)
        return memcpy(destination, source, count);
    // Backwards, from the last byte, so an overlap is copied before it is
    // overwritten.
    char* d = static_cast<char*>(destination) + count - 1;
    const char* s = static_cast<const char*>(source) + count - 1;
    asm volatile("std\n\trep movsb\n\tcld" : "+D"(d), "+S"(s), "+c"(count) : : "memory");
    return destination;
}

int memcmp(const void* left, const void* right, size_t count)
{
    const unsigned char* l = static_cast<const unsigned char*>(left);
    const unsigned char* r = static_cast<const unsigned char*>(right);
    for (; count != 0; --count, ++l, ++r) {
        if (*l != *r)
            return *l - *r;
    }
    return 0;
}
}
