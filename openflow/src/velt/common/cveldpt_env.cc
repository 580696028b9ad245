/*
 * Keeps the registry of living owners: each instance adds itself on construction and removes
 * itself on destruction, and call_env compares the address with the registry before dereferencing
 * it, so a stale pointer ends in an exception.
 */
#include <velt/common/cveldpt_env.h>

#include <velt/common/exception.h>

namespace velt {

std::set<cveldpt_env *> cveldpt_env::veldpt_envs;
crwlock cveldpt_env::veldpt_envs_lock;

cveldpt_env::cveldpt_env() {
  AcquireReadWriteLock guard(veldpt_envs_lock);
  veldpt_envs.insert(this);
}

cveldpt_env::~cveldpt_env() {
  AcquireReadWriteLock guard(veldpt_envs_lock);
  veldpt_envs.erase(this);
}

cveldpt_env &cveldpt_env::call_env(cveldpt_env *env) {
  AcquireReadLock guard(veldpt_envs_lock);
  if (env == nullptr || veldpt_envs.find(env) == veldpt_envs.end())
    throw eVelDptNotFound("cveldpt_env::call_env() cveldpt_env instance not found");
  return *env;
}

} // namespace velt
