/*
 * Keeps the process-wide set of live owners: construction adds an object, destruction removes it,
 * and call_env() checks membership under the shared lock.
 */
#include <velt/common/cvelctl_env.h>

#include <velt/common/exception.h>

namespace velt {

std::set<cvelctl_env *> cvelctl_env::velctl_envs;
crwlock cvelctl_env::velctl_envs_lock;

cvelctl_env::cvelctl_env() {
  AcquireReadWriteLock guard(velctl_envs_lock);
  velctl_envs.insert(this);
}

cvelctl_env::~cvelctl_env() {
  AcquireReadWriteLock guard(velctl_envs_lock);
  velctl_envs.erase(this);
}

cvelctl_env &cvelctl_env::call_env(cvelctl_env *env) {
  AcquireReadLock guard(velctl_envs_lock);
  // The pointer is merely compared, so a stale one is rejected without being dereferenced.
  if (env == nullptr || velctl_envs.find(env) == velctl_envs.end())
    throw eVelCtlNotFound("cvelctl_env::call_env() cvelctl_env instance not found");
  return *env;
}

} // namespace velt
