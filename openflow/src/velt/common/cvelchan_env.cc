/*
 * Keeps one process-wide set of living channel owners, which their construction and destruction
 * update and `call_env` searches by address.
 */
#include <velt/common/cvelchan_env.h>

#include <velt/common/exception.h>

namespace velt {

std::set<cvelchan_env *> cvelchan_env::channel_envs;
crwlock cvelchan_env::channel_envs_lock;

cvelchan_env::cvelchan_env() {
  AcquireReadWriteLock guard(channel_envs_lock);
  channel_envs.insert(this);
}

cvelchan_env::~cvelchan_env() {
  AcquireReadWriteLock guard(channel_envs_lock);
  // Runs after the derived destructors, so an owner stays registered while its derived part is
  // torn down.
  channel_envs.erase(this);
}

cvelchan_env &cvelchan_env::call_env(cvelchan_env *env) {
  AcquireReadLock guard(channel_envs_lock);
  // Only compares the pointer, without dereferencing it.
  if (env == nullptr || channel_envs.find(env) == channel_envs.end())
    throw eVelChanNotFound("cvelchan_env::call_env() cvelchan_env instance not found",
                           "src/velt/common/cvelchan_env", "call_env", __LINE__);
  return *env;
}

} // namespace velt
