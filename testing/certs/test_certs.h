#pragma once
// Certificates made by the tests: two CAs ("ca" and "rogue"), a server and
// a client signed by "ca", and a "stranger" signed by "rogue". Each party
// <name> has <name>.crt and <name>.key; each CA <ca>.pem. Everything lives
// in a temporary directory that goes with the object.
#include <stdlib.h>

#include <cstdlib>
#include <string>

namespace velt_test {

class test_certs {
public:
  explicit test_certs(const std::string &prefix = "velt_tls") {
    std::string tmpl = "/tmp/" + prefix + "_XXXXXX";
    if (!mkdtemp(&tmpl[0]))
      return;
    const std::string s =
        "set -e; cd " + tmpl +
        "; k='-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes'"
        "; for ca in ca rogue; do openssl req -x509 $k -keyout $ca.key -out $ca.pem -subj /CN=$ca -days 2"
        " -addext basicConstraints=critical,CA:TRUE 2>/dev/null; done"
        "; for n in server:ca client:ca stranger:rogue; do name=${n%%:*}; ca=${n##*:}"
        "; openssl req $k -keyout $name.key -out $name.csr -subj /CN=$name 2>/dev/null"
        "; openssl x509 -req -in $name.csr -CA $ca.pem -CAkey $ca.key -CAcreateserial -out $name.crt"
        " -days 2 2>/dev/null; done";
    if (std::system(s.c_str()) == 0)
      dir = tmpl;
    else
      std::system(("rm -rf " + tmpl).c_str());
  }
  ~test_certs() {
    if (!dir.empty())
      std::system(("rm -rf " + dir).c_str());
  }
  test_certs(const test_certs &) = delete;
  test_certs &operator=(const test_certs &) = delete;

  bool ok() const { return !dir.empty(); }
  std::string crt(const std::string &who) const { return dir + "/" + who + ".crt"; }
  std::string key(const std::string &who) const { return dir + "/" + who + ".key"; }
  std::string ca(const std::string &name = "ca") const { return dir + "/" + name + ".pem"; }
  // Makes a socket present `who`'s certificate and trust the CA `by`.
  template <class T> void use(T &endpoint, const std::string &who, const std::string &by = "ca") const {
    endpoint.certfile = crt(who);
    endpoint.keyfile = key(who);
    endpoint.cafile = ca(by);
  }

private:
  std::string dir;
};

} // namespace velt_test
