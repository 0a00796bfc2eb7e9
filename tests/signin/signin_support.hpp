#pragma once
// What the sign-in tests share: a scripted sign-in service of their own (a host name nobody
// else uses), a private vault entry and folder, standard error captured, and the keyring
// locked on request.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/json.hpp"
#include "shared_signin/context.hpp"
#include "support/temp_dir.hpp"

namespace velto::test {

// The sign-in API of the test service (tests/signin/service_plugin.py) for one host.
class ScriptedService {
 public:
  ScriptedService();
  explicit ScriptedService(std::string host);  // a fixed host, e.g. the shell's own service
  ~ScriptedService();
  const std::string& host() const { return host_; }
  std::string base_url() const { return "https://" + host_; }
  // Queues one reply for a path ("/api/auth/refresh", ...).
  void script(const std::string& path, const Json& reply) const;
  // Every request so far: {"method","path","headers":[[n,v]],"body"}.
  std::vector<Json> requests() const;
  std::vector<Json> requests_to(const std::string& path) const;

 private:
  std::string host_;
};

// The value of a header (case-insensitive name), or "" when absent.
std::string header(const Json& request, const std::string& name);
bool has_header(const Json& request, const std::string& name);

// A context of the test's own: a folder below `dir`, a vault entry no other test uses (removed
// at the end), the client aimed at `service`.
struct TestSignin {
  TestSignin();
  ~TestSignin();
  TempDir dir;
  ScriptedService service;
  signin::SigninContext context;
  signin::SigninContext make() const { return context; }
  // Stores a valid record with this user and token; fails the test when it cannot.
  void store(const std::string& user, const std::string& token) const;
  std::optional<std::string> stored_text() const;
};

// Standard error (fd 2) written while it lives.
class CapturedStderr {
 public:
  CapturedStderr();
  ~CapturedStderr();
  std::string text();  // what was written so far; stops nothing

 private:
  int saved_ = -1;
  std::string path_;
  TempDir dir_;
};

// Locks the login collection over D-Bus; unlocked again with the test password at the end.
class LockedKeyring {
 public:
  LockedKeyring();
  ~LockedKeyring();
};

std::string random_hex(size_t bytes);

}  // namespace velto::test
