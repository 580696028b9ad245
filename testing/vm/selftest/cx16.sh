# The emulator keeps RFLAGS sound after a failed cmpxchg16b (or hides the
# instruction from the guest): see guest/vmtest-cx16.c.
vmtest-cx16
