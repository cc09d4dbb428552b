#pragma once
// A source-sink BIO type whose reads and writes are the given functions: how a TLS session
// reaches a socket of its own or the bytes its caller moves. Made once per process and kind;
// flush always succeeds (nothing is buffered below the functions).

#include <openssl/bio.h>

namespace pf::tls {

using BioWrite = int (*)(BIO*, const char*, int);
using BioRead = int (*)(BIO*, char*, int);

inline BIO_METHOD* newBioMethod(const char* name, BioWrite write, BioRead read) {
    BIO_METHOD* method = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, name);
    BIO_meth_set_write(method, write);
    BIO_meth_set_read(method, read);
    BIO_meth_set_ctrl(method, [](BIO*, int command, long, void*) -> long { return command == BIO_CTRL_FLUSH ? 1 : 0; });
    BIO_meth_set_create(method, [](BIO* bio) {
        BIO_set_init(bio, 1);
        return 1;
    });
    return method;
}

} // namespace pf::tls
