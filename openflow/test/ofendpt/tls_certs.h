#pragma once
// Certificates made by the tests: two CAs ("ca" and "rogue"), a server and
// a client signed by "ca", and a "stranger" signed by "rogue". Each party
// <name> has <name>.crt and <name>.key; each CA <ca>.pem.
#include <cstdlib>
#include <string>

#include <stdlib.h>

namespace ofendpt_test {

struct tls_certs {
  std::string dir;

  tls_certs() {
    char tmpl[] = "/tmp/ofendpt_tls_XXXXXX";
    if (!mkdtemp(tmpl))
      return;
    const std::string d = tmpl;
    const std::string s =
        "set -e; cd " + d +
        "; k='-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes'"
        "; for ca in ca rogue; do openssl req -x509 $k -keyout $ca.key -out $ca.pem -subj /CN=$ca -days 2"
        " -addext basicConstraints=critical,CA:TRUE 2>/dev/null; done"
        "; for n in server:ca client:ca stranger:rogue; do name=${n%%:*}; ca=${n##*:}"
        "; openssl req $k -keyout $name.key -out $name.csr -subj /CN=$name 2>/dev/null"
        "; openssl x509 -req -in $name.csr -CA $ca.pem -CAkey $ca.key -CAcreateserial -out $name.crt"
        " -days 2 2>/dev/null; done";
    if (std::system(s.c_str()) == 0)
      dir = d;
    else
      std::system(("rm -rf " + d).c_str());
  }
  ~tls_certs() {
    if (!dir.empty())
      std::system(("rm -rf " + dir).c_str());
  }
  tls_certs(const tls_certs &) = delete;
  tls_certs &operator=(const tls_certs &) = delete;

  bool ok() const { return !dir.empty(); }
  std::string crt(const std::string &who) const { return dir + "/" + who + ".crt"; }
  std::string key(const std::string &who) const { return dir + "/" + who + ".key"; }
  std::string ca(const std::string &name = "ca") const { return dir + "/" + name + ".pem"; }
};

} // namespace ofendpt_test
