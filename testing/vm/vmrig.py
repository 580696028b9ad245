#!/usr/bin/python3
"""Test rig that boots the target Linux kernel in qemu and runs guest tests.

  vmrig.py initramfs --out FILE [--kernel VER] [--modules DIR]
                    [--group NAME=DIR ...] [--file SRC=DEST ...]
      Builds the initramfs: dash as /bin/sh, busybox applets last in PATH,
      kmod and i2c-tools with their libraries, the built modules (every .ko
      under --modules, installed in /lib/modules/<ver>/extra) with the in-tree
      modules they and testing/vm/guest-modules.txt need, each group's
      guest tests in /tests/<group>/, and each --file (a program or library
      of the build, at DEST, with its shared libraries). Skipped when a hash
      of the inputs is unchanged.

  vmrig.py run --initrd FILE --group NAME [--only TEST]
      Boots the kernel with that initramfs, runs the group's tests and prints
      one verdict per test and a closing "N passed, N failed" line. Exit
      status 0 only when every test passed.

  vmrig.py selftest --initrd FILE
      Shows that the rig's own failure modes work: a failing test, a hung
      test, a hung VM and a kernel panic each make a run fail with a clear
      message; and that the emulator, as the rig starts it, keeps RFLAGS
      sound after a failed cmpxchg16b (guest/vmtest-cx16.c).

Guest tests are shell scripts run as root with "sh -e"; exit 0 means pass.
"""

import argparse
import concurrent.futures
import ctypes
import fcntl
import hashlib
import json
import lzma
import os
import random
import re
import select
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
GUEST = os.path.join(HERE, 'guest')
DEFAULT_CACHE = os.environ.get('QUENTA_VM_CACHE', '/var/cache/quenta-vm')


def kernel_version():
    """The version set-up unpacked for this checkout."""
    r = subprocess.run(
        ['bash', os.path.join(REPO, 'scripts', 'lib', 'kernel-version.sh'),
         'taken'], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
        universal_newlines=True)
    if r.returncode != 0:
        raise RigError(r.stderr.strip() or 'no kernel version; run scripts/setup')
    return r.stdout.strip()


class RigError(Exception):
    pass


def kernel_root(kver):
    root = os.path.join(DEFAULT_CACHE, kver, 'root')
    if not os.path.exists(os.path.join(root, 'boot', 'vmlinuz-' + kver)):
        raise RigError('no kernel image in %s; run scripts/setup' % root)
    return root


def read_list(path):
    items = []
    if os.path.exists(path):
        with open(path) as f:
            for line in f:
                line = line.split('#', 1)[0].strip()
                if line:
                    items.append(line)
    return items


def run(cmd, **kw):
    return subprocess.run(cmd, check=True, stdout=subprocess.PIPE,
                          universal_newlines=True, **kw).stdout


# ---------------------------------------------------------------- initramfs

class Tree:
    """A staging directory for the initramfs."""

    def __init__(self, root):
        self.root = root

    def path(self, rel):
        return os.path.join(self.root, rel.lstrip('/'))

    def mkdir(self, rel):
        os.makedirs(self.path(rel), exist_ok=True)

    def copy(self, src, rel=None, mode=None):
        dst = self.path(rel or src)
        os.makedirs(os.path.dirname(dst), exist_ok=True)
        shutil.copy2(src, dst)
        if mode is not None:
            os.chmod(dst, mode)

    def symlink(self, target, rel):
        dst = self.path(rel)
        os.makedirs(os.path.dirname(dst), exist_ok=True)
        if os.path.lexists(dst):
            os.remove(dst)
        os.symlink(target, dst)

    def module(self, src, rel):
        """Copies a module, uncompressed: loading is faster and quieter."""
        if src.endswith('.xz'):
            dst = self.path(rel[:-3])
            os.makedirs(os.path.dirname(dst), exist_ok=True)
            with lzma.open(src) as i, open(dst, 'wb') as o:
                shutil.copyfileobj(i, o)
        else:
            self.copy(src, rel)

    def binary(self, name, dest=None):
        """Copies a host program (a name in the host's PATH, or a path)
        with its shared-library closure; the libraries keep their host
        paths, so that a build tree's run paths hold in the guest."""
        if os.sep in name:
            src = os.path.abspath(name)
            if not os.path.exists(src):
                sys.exit('vmrig: %s was not built' % name)
        else:
            src = shutil.which(name, path='/usr/sbin:/usr/bin:/sbin:/bin')
        if not src:
            sys.exit('vmrig: program %s not found on the host' % name)
        real = os.path.realpath(src)
        if dest:
            self.build_object(real, dest, 0o755)
        else:
            self.copy(real, src)
            if real != src:
                self.copy(real, real)
        for lib in shared_libraries(real):
            if not lib.startswith(SYSTEM_LIBRARY_DIRS):
                # The guest mounts tmpfs over /tmp and /run, which hides a
                # build tree there: the library lives where the loader looks
                # anyway, and its build path (the run path of the build's
                # programs) leads there.
                flat = '/usr/lib/' + os.path.basename(lib)
                self.build_object(os.path.realpath(lib), flat)
                self.symlink(flat, lib)
                continue
            real_lib = os.path.realpath(lib)
            self.copy(real_lib)
            if real_lib != lib:
                self.symlink(real_lib, lib)

    def build_object(self, src, rel, mode=None):
        """Copies a program or library of the build without its debugging
        sections (the symbols stay): the guest runs no debugger, and a
        gcc build's debugging information would make the initramfs too
        large for the guest's memory."""
        dst = self.path(rel)
        os.makedirs(os.path.dirname(dst), exist_ok=True)
        if os.path.lexists(dst):
            os.remove(dst)
        r = subprocess.run(['objcopy', '--strip-debug', src, dst],
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                           universal_newlines=True)
        if r.returncode != 0:
            # Not an object file objcopy knows: as it is.
            shutil.copy2(src, dst)
        else:
            shutil.copystat(src, dst)
        if mode is not None:
            os.chmod(dst, mode)


# Programs of the rig itself, built from guest/<name>.c into /usr/bin.
GUEST_PROGRAMS = ('vmtest-io', 'vmtest-cx16')

SYSTEM_LIBRARY_DIRS = ('/lib/', '/lib64/', '/usr/lib/', '/usr/lib64/')


def shared_libraries(path):
    try:
        out = subprocess.run(['ldd', path], stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL,
                             universal_newlines=True).stdout
    except OSError:
        return []
    libs = []
    for line in out.splitlines():
        m = re.search(r'(/\S+) \(0x', line)
        if m:
            libs.append(m.group(1))
    return libs


def module_depends(ko):
    out = run(['modinfo', '-F', 'depends', ko]).strip()
    return [d for d in out.split(',') if d]


def hash_inputs(paths, extra):
    h = hashlib.sha256()
    for item in extra:
        h.update(item.encode() + b'\0')
    for top in paths:
        files = []
        if os.path.isdir(top):
            for d, _, names in os.walk(top):
                files += [os.path.join(d, n) for n in names]
        elif os.path.exists(top):
            files.append(top)
        for f in sorted(files):
            h.update(f.encode() + b'\0')
            with open(f, 'rb') as fh:
                h.update(hashlib.sha256(fh.read()).digest())
    return h.hexdigest()


def read_qemu_args(group_dir):
    """Extra qemu arguments of a group: its qemu-args file, shell words,
    '#' starts a comment (e.g. -smbios type=1,manufacturer=X,product=Y)."""
    path = os.path.join(group_dir, 'qemu-args')
    if not os.path.exists(path):
        return []
    with open(path) as f:
        try:
            return shlex.split(f.read(), comments=True)
        except ValueError as e:
            sys.exit('vmrig: %s: %s' % (path, e))


def meta_file(initrd):
    """What a run needs besides the initramfs: the kernel it was built for
    and each group's qemu arguments."""
    return initrd + '.json'


def read_meta(initrd):
    try:
        with open(meta_file(initrd)) as f:
            return json.load(f)
    except FileNotFoundError:
        return {}


def write_atomically(path, data):
    """Replaces PATH at once: a VM starting meanwhile sees the old or the
    new file, never a partial one, and two builders never share a
    temporary file."""
    d = os.path.dirname(os.path.abspath(path))
    os.makedirs(d, exist_ok=True)
    fd, tmp = tempfile.mkstemp(dir=d, prefix=os.path.basename(path) + '.',
                               suffix='.tmp')
    try:
        with os.fdopen(fd, 'wb') as f:
            if callable(data):
                data(f)
            else:
                f.write(data)
        os.chmod(tmp, 0o644)
        os.replace(tmp, path)
    except BaseException:
        if os.path.exists(tmp):
            os.remove(tmp)
        raise


def build_initramfs(args):
    out = os.path.abspath(args.out)
    os.makedirs(os.path.dirname(out), exist_ok=True)
    # Two builds of one tree at once wait for each other; the second then
    # finds the initramfs up to date.
    with open(out + '.lock', 'w') as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        return build_initramfs_locked(args, out)


def build_initramfs_locked(args, out):
    kver = args.kernel or kernel_version()
    kroot = kernel_root(kver)
    groups = []
    for g in args.group:
        name, _, path = g.partition('=')
        if not name or not os.path.isdir(path):
            sys.exit('vmrig: bad --group %s' % g)
        groups.append((name, os.path.abspath(path)))
    # Only what the last build produced: modules.order lists it.
    kos = []
    order = os.path.join(args.modules or '', 'modules.order')
    if args.modules and os.path.exists(order):
        for rel in read_list(order):
            ko = os.path.join(args.modules, rel[:-2] + '.ko' if
                              rel.endswith('.o') else rel)
            if not os.path.exists(ko):
                sys.exit('vmrig: %s was not built' % ko)
            kos.append(ko)
    kos.sort()
    extra_files = []
    for spec in args.file:
        src, _, dest = spec.partition('=')
        if not src or not dest.startswith('/'):
            sys.exit('vmrig: bad --file %s (SRC=/DEST)' % spec)
        if not os.path.exists(src):
            sys.exit('vmrig: %s was not built' % src)
        extra_files.append((os.path.abspath(src), dest))
    binaries = read_list(os.path.join(HERE, 'guest-binaries.txt'))
    intree = read_list(os.path.join(HERE, 'guest-modules.txt'))
    host_bins = [shutil.which(b, path='/usr/sbin:/usr/bin:/sbin:/bin') or b
                 for b in binaries + ['busybox']]

    digest = hash_inputs(
        [GUEST, __file__, os.path.join(HERE, 'guest-binaries.txt'),
         os.path.join(HERE, 'guest-modules.txt')] + kos +
        [p for _, p in groups] + [os.path.realpath(b) for b in host_bins
                                  if os.path.exists(b)] +
        [f for src, _ in extra_files
         for f in [src] + [os.path.realpath(l) for l in shared_libraries(src)]],
        [kver] + ['%s=%s' % g for g in groups] +
        ['%s=%s' % f for f in extra_files])
    meta = json.dumps({'kernel': kver, 'groups': {
        name: {'dir': path, 'qemu_args': read_qemu_args(path)}
        for name, path in groups}}, indent=1, sort_keys=True)
    write_atomically(meta_file(out), (meta + '\n').encode())
    # The tests run this copy of the rig, beside what it was built with:
    # editing or merging the source tree during a test run changes nothing
    # under a running test.
    with open(os.path.abspath(__file__), 'rb') as f:
        rig = f.read()
    write_atomically(os.path.join(os.path.dirname(out), 'vmrig.py'), rig)
    os.chmod(os.path.join(os.path.dirname(out), 'vmrig.py'), 0o755)
    stamp = out + '.hash'
    if os.path.exists(out) and os.path.exists(stamp):
        with open(stamp) as f:
            if f.read().strip() == digest:
                print('vmrig: initramfs up to date (%s)' % digest[:12])
                return 0

    with tempfile.TemporaryDirectory(prefix='vmrig-') as tmp:
        t = Tree(os.path.join(tmp, 'root'))
        for d in ('proc', 'sys', 'dev', 'tmp', 'run', 'root', 'etc',
                  'var/tmp', 'busybox', 'usr/lib/vmtest', 'tests'):
            t.mkdir(d)
        os.chmod(t.path('tmp'), 0o1777)

        # dash first, busybox applets only in /busybox, last in PATH.
        t.binary('dash')
        t.symlink('/usr/bin/dash', 'bin/sh')
        busybox = shutil.which('busybox')
        t.copy(busybox, 'busybox/busybox')
        for applet in run([busybox, '--list']).split():
            if applet != 'busybox':
                t.symlink('busybox', 'busybox/' + applet)
        for b in binaries:
            t.binary(b)
        for src, dest in extra_files:
            t.binary(src, dest)
        t.copy(os.path.join(GUEST, 'init'), 'init', 0o755)
        t.copy(os.path.join(GUEST, 'lib.sh'), 'usr/lib/vmtest/lib.sh')
        for prog in GUEST_PROGRAMS:
            subprocess.run(['cc', '-static', '-O2', '-Wall', '-Wextra',
                            '-Werror', '-o', t.path('usr/bin/' + prog),
                            os.path.join(GUEST, prog + '.c')], check=True)
        with open(t.path('etc/passwd'), 'w') as f:
            f.write('root:x:0:0:root:/root:/bin/sh\n')
        with open(t.path('etc/group'), 'w') as f:
            f.write('root:x:0:\n')

        # Modules: ours under extra/, in-tree ones with their closure.
        moddir = 'lib/modules/%s' % kver
        ksrc = os.path.join(kroot, moddir)
        for f in ('modules.builtin', 'modules.builtin.modinfo',
                  'modules.order', 'modules.builtin.alias.bin'):
            if os.path.exists(os.path.join(ksrc, f)):
                t.copy(os.path.join(ksrc, f), moddir + '/' + f)
        ours = set()
        for ko in kos:
            t.copy(ko, '%s/extra/%s' % (moddir, os.path.basename(ko)))
            ours.add(os.path.basename(ko)[:-3].replace('-', '_'))
        wanted = list(intree)
        for ko in kos:
            wanted += [d for d in module_depends(ko)
                       if d.replace('-', '_') not in ours]
        for name in sorted(set(wanted)):
            dep = subprocess.run(
                ['modprobe', '-d', kroot, '-S', kver, '--show-depends', name],
                stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                universal_newlines=True)
            if dep.returncode != 0:
                sys.exit('vmrig: in-tree module %s: %s' % (name, dep.stderr))
            for line in dep.stdout.splitlines():
                w = line.split()
                if len(w) >= 2 and w[0] == 'insmod':
                    t.module(w[1], os.path.relpath(w[1], kroot))
        subprocess.run(['depmod', '-b', t.root, kver], check=True)

        for name, path in groups:
            dst = t.path('tests/' + name)
            shutil.copytree(path, dst)

        files = run(['find', '.'], cwd=t.root).split('\n')
        files = sorted(f for f in files if f)

        def pack(dst):
            cpio = subprocess.Popen(
                ['cpio', '-o', '-H', 'newc', '--owner=0:0', '--quiet'],
                cwd=t.root, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
            gz = subprocess.Popen(['gzip', '-n', '-1'], stdin=cpio.stdout,
                                  stdout=dst)
            cpio.stdout.close()
            cpio.stdin.write(('\n'.join(files) + '\n').encode())
            cpio.stdin.close()
            if cpio.wait() != 0 or gz.wait() != 0:
                sys.exit('vmrig: packing the initramfs failed')
        write_atomically(out, pack)
    write_atomically(stamp, (digest + '\n').encode())
    print('vmrig: initramfs %s (%d modules, groups: %s)' % (
        out, len(kos), ' '.join(n for n, _ in groups) or '-'))
    return 0


# ---------------------------------------------------------------------- run

MARK = re.compile(r'(TEST-BEGIN|TEST-END|TEST-TIMEOUT|TEST-LEFTOVER|'
                  r'VMTEST-DONE|VMTEST-ERROR)\s*(.*)')
PANIC = re.compile(r'Kernel panic - not syncing')
LEFTOVER_RC = 98  # /init's status for a test that left modules loaded
# qemu's own errors (not its warnings) end the run.
QEMU_FATAL = re.compile(r'^(KVM internal error|qemu-system-x86_64: (?!warning:))')
QEMU_LINE = re.compile(r'^qemu-system-x86_64: ')
QEMU = 'qemu-system-x86_64'
PR_SET_PDEATHSIG = 1

# A VM that failed to start is started again after these pauses (s): a
# short lack of memory, processes or file descriptors on a busy host must
# not fail a group whose tests never ran.
START_RETRY_PAUSES = (2, 8, 20)


def use_kvm():
    # Software emulation by default: nested KVM on the CI machines fails on
    # some instructions of the kernel's decompressor.
    if os.environ.get('VMRIG_ACCEL', 'tcg') != 'kvm':
        return False
    try:
        fd = os.open('/dev/kvm', os.O_RDWR)
        os.close(fd)
        return True
    except OSError:
        return False


def cpu_count():
    try:
        return len(os.sched_getaffinity(0))
    except (AttributeError, OSError):
        return os.cpu_count() or 1


class VmSlot:
    """One of a fixed number of VM slots of this host and user.

    ctest runs one VM per group test, but several test runs (other build
    trees, the default and the asan preset, people) may share a machine. A
    VM under software emulation needs about one core, and a starved one
    turns every kernel timer into a race; so at most VMRIG_MAX_VMS VMs
    (default: the number of CPUs) run at once, the others wait here. A slot
    is a lock on a file, given back by the kernel when the process ends.
    """

    def __init__(self, wait, note):
        self.limit = max(1, int(os.environ.get('VMRIG_MAX_VMS', cpu_count())))
        self.wait = wait
        self.note = note
        self.fd = None
        self.waited = 0.0

    def __enter__(self):
        d = os.path.join(tempfile.gettempdir(), 'vmrig-slots-%d' % os.getuid())
        os.makedirs(d, mode=0o700, exist_ok=True)
        start = time.monotonic()
        said = False
        slots = list(range(self.limit))
        while True:
            random.shuffle(slots)
            for i in slots:
                fd = os.open(os.path.join(d, 'slot-%d' % i),
                             os.O_RDWR | os.O_CREAT | os.O_CLOEXEC, 0o600)
                try:
                    fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
                except OSError:
                    os.close(fd)
                    continue
                self.fd = fd
                self.waited = time.monotonic() - start
                return self
            if time.monotonic() - start > self.wait:
                raise RigError('no VM slot came free in %ds (%d VMs already '
                               'run on this host; VMRIG_MAX_VMS)' %
                               (self.wait, self.limit))
            if not said:
                self.note('waiting for one of %d VM slots' % self.limit)
                said = True
            time.sleep(0.5 + random.random())

    def __exit__(self, *exc):
        os.close(self.fd)
        self.fd = None


def die_with_parent():
    # qemu goes when the rig goes, also when ctest kills the rig on its
    # timeout: no VM is left running.
    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl(PR_SET_PDEATHSIG, signal.SIGKILL, 0, 0, 0)


# qemu's software emulation before 8.0 computes RFLAGS after a failed
# cmpxchg16b from a stale lazy-flags record; an interrupt right after one
# (SLUB's fast path) then restores bogus flags and the guest double-faults
# at random. Such a qemu gets a CPU without cmpxchg16b, which the guest
# kernel then never uses. The self-test checks the flags in a guest.
QEMU_SOUND_CX16 = (8, 0)
QEMU_VERSION = re.compile(r'QEMU emulator version (\d+)\.(\d+)(\.\d+)?')
_qemu_versions = {}


def qemu_version(qemu):
    """(major, minor) and the version text of a qemu, or (None, reason)."""
    path = shutil.which(qemu)
    if path not in _qemu_versions:
        try:
            out = subprocess.run([path, '--version'], stdin=subprocess.DEVNULL,
                                 stdout=subprocess.PIPE,
                                 stderr=subprocess.STDOUT, timeout=60,
                                 universal_newlines=True).stdout
        except (OSError, subprocess.SubprocessError) as e:
            out = str(e)
        m = QEMU_VERSION.search(out)
        _qemu_versions[path] = (
            ((int(m.group(1)), int(m.group(2))), m.group(0).split()[-1]) if m
            else (None, 'version unknown: %s' % (out.strip().splitlines() or
                                                 ['no output'])[0]))
    return _qemu_versions[path]


def cpu_choice(qemu):
    """The -accel and -cpu arguments for a qemu and why."""
    if use_kvm():
        return ['-accel', 'kvm', '-cpu', 'max'], 'KVM, -cpu max'
    version, text = qemu_version(qemu)
    tcg = ['-accel', 'tcg,thread=multi', '-cpu']
    if version is not None and version >= QEMU_SOUND_CX16:
        return tcg + ['max'], 'qemu %s, -cpu max' % text
    return tcg + ['max,-cx16'], (
        'qemu %s, -cpu max,-cx16: qemu before %d.%d corrupts RFLAGS after a '
        'failed cmpxchg16b, so the guest gets no cmpxchg16b (scripts/setup '
        'installs a newer qemu from bookworm-backports)' %
        ((text,) + QEMU_SOUND_CX16))


def qemu_command(qemu, initrd, group, only, test_timeout, extra):
    kver = read_meta(initrd).get('kernel') or kernel_version()
    kroot = kernel_root(kver)
    # no_timer_check: at boot the kernel counts timer interrupts over a
    # short TSC-timed delay; an emulated CPU starved by a loaded host gets
    # them coalesced into one, and the kernel then panics with "IO-APIC +
    # timer doesn't work!".
    append = ('console=ttyS0 loglevel=4 panic=-1 oops=panic panic_on_warn=1 '
              'no_timer_check '
              'quenta.group=%s quenta.test_timeout=%d' % (group, test_timeout))
    if only:
        append += ' quenta.only=' + only
    accel, _ = cpu_choice(qemu)
    return [qemu, '-machine', 'pc'] + accel + [
        '-smp', '1', '-m', '512M', '-display', 'none', '-vga', 'none',
        '-serial', 'stdio', '-monitor', 'none', '-no-reboot', '-nic', 'none',
        '-kernel', os.path.join(kroot, 'boot', 'vmlinuz-' + kver),
        '-initrd', initrd, '-append', append] + list(extra)


def group_qemu_args(initrd, group):
    return read_meta(initrd).get('groups', {}).get(group, {}).get(
        'qemu_args', [])


def boot(initrd, group, only, test_timeout, vm_timeout, log, extra=(),
         slot_wait=1200, note=None, qemu=None,
         pauses=START_RETRY_PAUSES):
    """Boots one VM in a free slot and returns its outcome as a dict. A VM
    that never got to run the guest is started again a few times."""
    note = note or (lambda msg: None)
    qemu = qemu or QEMU
    if not os.path.exists(initrd):
        raise RigError('no initramfs %s: build the vm-initramfs target' %
                       initrd)
    if not shutil.which(qemu):
        raise RigError('%s is not installed' % qemu)
    cmd = qemu_command(qemu, initrd, group, only, test_timeout, extra)
    log.write('---- vmrig: %s ----\n' % cpu_choice(qemu)[1])
    with VmSlot(slot_wait, note) as slot:
        if slot.waited >= 1:
            note('waited %.0fs for a VM slot' % slot.waited)
        for attempt, pause in enumerate(tuple(pauses) + (None,), 1):
            if attempt > 1:
                log.write('---- vmrig: VM start, attempt %d ----\n' % attempt)
            res = boot_once(cmd, vm_timeout, log)
            why = start_failure(res)
            if not why:
                return res
            if pause is None:
                res['errors'].append('the VM did not start after %d attempts: '
                                     '%s' % (attempt, why))
                return res
            note('the VM did not start (%s); again in %gs' % (why, pause))
            time.sleep(pause)


def start_failure(res):
    """Why a VM never ran its guest, or None when it did. Only then is
    starting again safe: no test has run."""
    if res['guest_lines'] or res['vm_timeout']:
        return None
    if res['spawn_error']:
        return res['spawn_error']
    if res['qemu_lines']:
        return res['qemu_lines'][-1]
    return 'qemu ended at once with status %s' % res['qemu_rc']


def boot_once(cmd, vm_timeout, log):
    start = time.monotonic()
    res = {'results': {}, 'order': [], 'current': None, 'done': False,
           'panic': False, 'vm_timeout': False, 'timeouts': set(),
           'leftovers': {}, 'errors': [], 'guest_lines': 0, 'qemu_lines': [],
           'spawn_error': None, 'qemu_rc': None, 'seconds': 0.0}
    try:
        proc = subprocess.Popen(cmd, stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT,
                                preexec_fn=die_with_parent)
    except (OSError, subprocess.SubprocessError) as e:
        res['spawn_error'] = 'qemu could not be started: %s' % e
        log.write(res['spawn_error'] + '\n')
        return res
    buf = b''
    deadline = start + vm_timeout
    while True:
        left = deadline - time.monotonic()
        if left <= 0:
            res['vm_timeout'] = True
            proc.kill()
            break
        r, _, _ = select.select([proc.stdout], [], [], min(left, 1.0))
        if not r:
            continue
        chunk = os.read(proc.stdout.fileno(), 65536)
        if not chunk:
            break
        buf += chunk
        *lines, buf = buf.split(b'\n')
        for raw in lines:
            line = raw.decode('utf-8', 'replace').rstrip('\r')
            log.write(line + '\n')
            log.flush()
            if PANIC.search(line):
                res['panic'] = True
            if QEMU_LINE.search(line):
                res['qemu_lines'].append(line)
            elif line.strip():
                res['guest_lines'] += 1
            if QEMU_FATAL.search(line):
                res['errors'].append('qemu: ' + line)
                deadline = min(deadline, time.monotonic() + 2)
            m = MARK.search(line)
            if not m:
                continue
            kind, rest = m.group(1), m.group(2).strip()
            if kind == 'TEST-BEGIN':
                res['current'] = rest
                res['order'].append(rest)
            elif kind == 'TEST-END':
                mm = re.match(r'(\S+) rc=(\d+)', rest)
                if mm:
                    res['results'][mm.group(1)] = int(mm.group(2))
                res['current'] = None
            elif kind == 'TEST-TIMEOUT':
                res['timeouts'].add(rest.split()[0])
            elif kind == 'TEST-LEFTOVER':
                name, _, mods = rest.partition(' modules: ')
                res['leftovers'][name] = mods.strip()
            elif kind == 'VMTEST-DONE':
                res['done'] = True
            elif kind == 'VMTEST-ERROR':
                res['errors'].append(rest)
    if buf:
        log.write(buf.decode('utf-8', 'replace') + '\n')
    try:
        proc.wait(timeout=10)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
    res['seconds'] = time.monotonic() - start
    res['qemu_rc'] = proc.returncode
    return res


def verdicts(res, vm_timeout):
    """Turns a boot outcome into (lines, passed, failed)."""
    lines = []
    passed = failed = 0
    for name in res['order']:
        rc = res['results'].get(name)
        if rc == 0:
            passed += 1
            lines.append('PASS %s' % name)
            continue
        failed += 1
        if rc is None:
            if res['panic']:
                lines.append('FAIL %s: kernel panic during the test' % name)
            elif res['vm_timeout']:
                lines.append('FAIL %s: VM hung, killed after %ds' %
                             (name, vm_timeout))
            else:
                lines.append('FAIL %s: VM ended during the test' % name)
        elif name in res['timeouts']:
            lines.append('FAIL %s: hung, killed by the per-test timeout' % name)
        elif rc == LEFTOVER_RC and name in res['leftovers']:
            lines.append('FAIL %s: left modules loaded: %s' %
                         (name, res['leftovers'][name]))
        else:
            lines.append('FAIL %s: exit status %d' % (name, rc))
    for e in res['errors']:
        failed += 1
        lines.append('FAIL %s' % e)
    if not res['done'] and not any(r is None for r in
                                   (res['results'].get(n)
                                    for n in res['order'])):
        failed += 1
        if res['panic']:
            lines.append('FAIL kernel panic outside the tests')
        elif res['vm_timeout']:
            lines.append('FAIL VM hung outside the tests, killed after %ds' %
                         vm_timeout)
        else:
            lines.append('FAIL VM ended before finishing (qemu status %s)' %
                         res['qemu_rc'])
    if res['done'] and not res['order'] and not res['errors']:
        failed += 1
        lines.append('FAIL no test ran')
    return lines, passed, failed


def note(msg):
    print('vm: ' + msg, flush=True)


def run_group(args):
    if args.log:
        log = open(args.log, 'w')
    else:
        log = tempfile.NamedTemporaryFile(
            'w', prefix='vmrig-%s-' % args.group, suffix='.log')
    with log:
        extra = group_qemu_args(args.initrd, args.group) + args.qemu_arg
        if shutil.which(QEMU):
            note(cpu_choice(QEMU)[1])
        if extra:
            note('extra qemu arguments: ' + ' '.join(map(shlex.quote, extra)))
        try:
            res = boot(args.initrd, args.group, args.only, args.test_timeout,
                       args.vm_timeout, log, extra, args.slot_wait, note)
        except RigError as e:
            print('vm: FAIL %s' % e)
            print('0 passed, 1 failed')
            return 1
        log.flush()
        lines, passed, failed = verdicts(res, args.vm_timeout)
        if failed or args.verbose:
            with open(log.name) as f:
                sys.stdout.write(f.read())
            print('---- end of console of group %s ----' % args.group)
    for line in lines:
        print('vm: ' + line)
    print('vm: group %s took %.1fs' % (args.group, res['seconds']))
    print('%d passed, %d failed' % (passed, failed))
    return 0 if failed == 0 else 1


# ----------------------------------------------------------------- selftest

FLAKY_QEMU = """#!/bin/sh
# Fails like a qemu that found no memory the first time, then starts.
[ "$1" != --version ] || exec qemu-system-x86_64 "$@"
if mkdir "$0.started" 2>/dev/null; then
	echo "qemu-system-x86_64: cannot set up guest memory 'pc.ram': Cannot allocate memory"
	exit 1
fi
exec qemu-system-x86_64 "$@"
"""


CX16_HINT = (
    'The emulator computes RFLAGS after a failed cmpxchg16b from a stale '
    'lazy-flags record (qemu before 8.0 does): an interrupt right after one '
    'restores bogus flags and the guest kernel double-faults at random in '
    'its allocator. Fix: install qemu-system-x86 8 or newer from '
    'bookworm-backports (scripts/setup does), or start the guests with '
    '-cpu max,-cx16.')


def selftest(args):
    """Runs deliberate failures and checks that each is reported."""
    # (description, only, test timeout, vm timeout, expected verdict, more)
    cases = [
        ('a passing test passes', 'pass', 60, 300, r'^PASS rig-selftest/pass$',
         {}),
        ('a failing test fails', 'fail', 60, 300,
         r'^FAIL rig-selftest/fail: exit status 3$', {}),
        ('a hung test is killed by the per-test timeout', 'hang', 3, 300,
         r'^FAIL rig-selftest/hang: hung, killed by the per-test timeout$', {}),
        ('a test that leaves a module loaded fails', 'leftover', 60, 300,
         r'^FAIL rig-selftest/leftover: left modules loaded: i2c_dev', {}),
        # Booting may take most of the VM's time on a loaded machine: the
        # VM must be killed, during the test or before it.
        ('a hung VM is killed by the VM timeout', 'hang', 600, 45,
         r'^FAIL (rig-selftest/hang: )?VM hung.* killed after 45s$', {}),
        ('a kernel panic fails the test', 'panic', 60, 300,
         r'^FAIL rig-selftest/panic: kernel panic during the test$', {}),
        ('extra qemu arguments reach the VM', 'smbios', 60, 300,
         r'^PASS rig-selftest/smbios$',
         {'extra': ['-smbios', 'type=1,manufacturer=Vmrig,product=Selftest']}),
        ('a VM that cannot start fails with qemu\'s message', 'pass', 60, 300,
         r'^FAIL the VM did not start after 2 attempts: '
         r'qemu-system-x86_64: -no-such-option: invalid option$',
         {'extra': ['-no-such-option'], 'pauses': (0.1,)}),
        ('a VM that failed to start once is started again', 'pass', 60, 300,
         r'^PASS rig-selftest/pass$', {'flaky': True, 'pauses': (0.1,)}),
        ('the emulator keeps RFLAGS sound after a failed cmpxchg16b', 'cx16',
         60, 300, r'^PASS rig-selftest/cx16$', {'hint': CX16_HINT}),
    ]
    if shutil.which(QEMU):
        note(cpu_choice(QEMU)[1])

    def one(i, case):
        what, only, tt, vt, want, more = case
        log_path = os.path.join(tmp, '%d.log' % i)
        kw = {'extra': more.get('extra', ()), 'note': note}
        if 'pauses' in more:
            kw['pauses'] = more['pauses']
        if more.get('flaky'):
            kw['qemu'] = os.path.join(tmp, 'flaky-qemu-%d' % i)
            with open(kw['qemu'], 'w') as f:
                f.write(FLAKY_QEMU)
            os.chmod(kw['qemu'], 0o755)
        with open(log_path, 'w') as log:
            try:
                res = boot(args.initrd, 'rig-selftest', only, tt, vt, log,
                           **kw)
                lines, _, failed = verdicts(res, vt)
                seconds = res['seconds']
            except RigError as e:
                lines, failed, seconds = ['FAIL %s' % e], 1, 0.0
        expect_fail = not want.startswith('^PASS')
        ok = any(re.search(want, l) for l in lines) and (
            (failed > 0) == expect_fail)
        if more.get('flaky'):
            with open(log_path) as f:
                ok = ok and 'Cannot allocate memory' in f.read()
        out = ['%s: %s (%.1fs)' % ('ok' if ok else 'BROKEN', what, seconds)]
        out += ['    vm: ' + l for l in lines]
        if not ok:
            with open(log_path) as f:
                console = f.read()
            if 'hint' in more:
                out += ['    ' + l for l in console.splitlines()
                        if l.startswith('vmtest-')]
                out.append('    ' + more['hint'])
            out.append(console)
        return ok, '\n'.join(out)

    with tempfile.TemporaryDirectory(prefix='vmrig-selftest-') as tmp:
        with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
            outcomes = list(pool.map(lambda c: one(*c), enumerate(cases)))
    bad = 0
    for ok, text in outcomes:
        print(text)
        bad += 0 if ok else 1
    print('%d passed, %d failed' % (len(cases) - bad, bad))
    return 0 if bad == 0 else 1


def main():
    p = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    sub = p.add_subparsers(dest='cmd', required=True)
    a = sub.add_parser('initramfs')
    a.add_argument('--out', required=True)
    a.add_argument('--modules')
    a.add_argument('--kernel',
                   help='kernel version (default: the one set-up unpacked)')
    a.add_argument('--group', action='append', default=[])
    a.add_argument('--file', action='append', default=[],
                   help='SRC=DEST: a program or library of the build')
    a.set_defaults(func=build_initramfs)
    a = sub.add_parser('run')
    a.add_argument('--initrd', required=True)
    a.add_argument('--group', required=True)
    a.add_argument('--only')
    a.add_argument('--test-timeout', type=int, default=300)
    a.add_argument('--vm-timeout', type=int, default=900)
    a.add_argument('--log')
    a.add_argument('--verbose', action='store_true')
    a.add_argument('--qemu-arg', action='append', default=[],
                   help='one more qemu argument (after the group\'s qemu-args)')
    a.add_argument('--slot-wait', type=int, default=1200,
                   help='longest wait (s) for a free VM slot')
    a.set_defaults(func=run_group)
    a = sub.add_parser('selftest')
    a.add_argument('--initrd', required=True)
    a.add_argument('--jobs', type=int, default=3)
    a.set_defaults(func=selftest)
    args = p.parse_args()
    try:
        sys.exit(args.func(args))
    except RigError as e:
        sys.exit('vmrig: %s' % e)


if __name__ == '__main__':
    main()
