#!/usr/bin/python3
"""Test rig that boots the target Linux kernel in qemu and runs guest tests.

  vmrig.py initramfs --out FILE [--modules DIR] [--group NAME=DIR ...]
      Builds the initramfs: dash as /bin/sh, busybox applets last in PATH,
      kmod and i2c-tools with their libraries, the built modules (every .ko
      under --modules, installed in /lib/modules/<ver>/extra) with the in-tree
      modules they and testing/vm/guest-modules.txt need, and each group's
      guest tests in /tests/<group>/. Skipped when a hash of the inputs is
      unchanged.

  vmrig.py run --initrd FILE --group NAME [--only TEST]
      Boots the kernel with that initramfs, runs the group's tests and prints
      one verdict per test and a closing "N passed, N failed" line. Exit
      status 0 only when every test passed.

  vmrig.py selftest --initrd FILE
      Shows that the rig's own failure modes work: a failing test, a hung
      test, a hung VM and a kernel panic each make a run fail with a clear
      message.

Guest tests are shell scripts run as root with "sh -e"; exit 0 means pass.
"""

import argparse
import concurrent.futures
import hashlib
import lzma
import os
import re
import select
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
GUEST = os.path.join(HERE, 'guest')
DEFAULT_CACHE = os.environ.get('QUENTA_VM_CACHE', '/var/cache/quenta-vm')


def kernel_version():
    with open(os.path.join(REPO, 'kernel', 'KVERSION')) as f:
        return f.read().strip()


def kernel_root(kver):
    root = os.path.join(DEFAULT_CACHE, kver, 'root')
    if not os.path.exists(os.path.join(root, 'boot', 'vmlinuz-' + kver)):
        sys.exit('vmrig: no kernel image in %s; run scripts/setup' % root)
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

    def binary(self, name):
        """Copies a host program with its shared-library closure."""
        src = shutil.which(name, path='/usr/sbin:/usr/bin:/sbin:/bin')
        if not src:
            sys.exit('vmrig: program %s not found on the host' % name)
        real = os.path.realpath(src)
        self.copy(real, src)
        if real != src:
            self.copy(real, real)
        for lib in shared_libraries(real):
            self.copy(os.path.realpath(lib), lib)
            if os.path.realpath(lib) != lib:
                self.copy(os.path.realpath(lib))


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


def build_initramfs(args):
    kver = kernel_version()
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
    binaries = read_list(os.path.join(HERE, 'guest-binaries.txt'))
    intree = read_list(os.path.join(HERE, 'guest-modules.txt'))
    host_bins = [shutil.which(b, path='/usr/sbin:/usr/bin:/sbin:/bin') or b
                 for b in binaries + ['busybox']]

    digest = hash_inputs(
        [GUEST, __file__, os.path.join(HERE, 'guest-binaries.txt'),
         os.path.join(HERE, 'guest-modules.txt')] + kos +
        [p for _, p in groups] + [os.path.realpath(b) for b in host_bins
                                  if os.path.exists(b)],
        [kver] + ['%s=%s' % g for g in groups])
    stamp = args.out + '.hash'
    if os.path.exists(args.out) and os.path.exists(stamp):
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
        t.copy(os.path.join(GUEST, 'init'), 'init', 0o755)
        t.copy(os.path.join(GUEST, 'lib.sh'), 'usr/lib/vmtest/lib.sh')
        subprocess.run(['cc', '-static', '-O2', '-Wall', '-Wextra', '-Werror',
                        '-o', t.path('usr/bin/vmtest-io'),
                        os.path.join(GUEST, 'vmtest-io.c')], check=True)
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
            out = subprocess.run(
                ['modprobe', '-d', kroot, '-S', kver, '--show-depends', name],
                stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                universal_newlines=True)
            if out.returncode != 0:
                sys.exit('vmrig: in-tree module %s: %s' % (name, out.stderr))
            for line in out.stdout.splitlines():
                w = line.split()
                if len(w) >= 2 and w[0] == 'insmod':
                    t.module(w[1], os.path.relpath(w[1], kroot))
        subprocess.run(['depmod', '-b', t.root, kver], check=True)

        for name, path in groups:
            dst = t.path('tests/' + name)
            shutil.copytree(path, dst)

        tmp_out = args.out + '.tmp'
        os.makedirs(os.path.dirname(os.path.abspath(args.out)), exist_ok=True)
        files = run(['find', '.'], cwd=t.root).split('\n')
        files = sorted(f for f in files if f)
        with open(tmp_out, 'wb') as out:
            cpio = subprocess.Popen(
                ['cpio', '-o', '-H', 'newc', '--owner=0:0', '--quiet'],
                cwd=t.root, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
            gz = subprocess.Popen(['gzip', '-n', '-1'], stdin=cpio.stdout,
                                  stdout=out)
            cpio.stdout.close()
            cpio.stdin.write(('\n'.join(files) + '\n').encode())
            cpio.stdin.close()
            if cpio.wait() != 0 or gz.wait() != 0:
                sys.exit('vmrig: packing the initramfs failed')
        os.replace(tmp_out, args.out)
    with open(stamp, 'w') as f:
        f.write(digest + '\n')
    print('vmrig: initramfs %s (%d modules, groups: %s)' % (
        args.out, len(kos), ' '.join(n for n, _ in groups) or '-'))
    return 0


# ---------------------------------------------------------------------- run

MARK = re.compile(r'(TEST-BEGIN|TEST-END|TEST-TIMEOUT|TEST-LEFTOVER|'
                  r'VMTEST-DONE|VMTEST-ERROR)\s*(.*)')
PANIC = re.compile(r'Kernel panic - not syncing')
LEFTOVER_RC = 98  # /init's status for a test that left modules loaded
QEMU_FATAL = re.compile(r'^(KVM internal error|qemu-system-x86_64: )')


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


def boot(initrd, group, only, test_timeout, vm_timeout, log):
    """Boots one VM and returns its outcome as a dict."""
    kver = kernel_version()
    kroot = kernel_root(kver)
    append = ('console=ttyS0 loglevel=4 panic=-1 oops=panic panic_on_warn=1 '
              'quenta.group=%s quenta.test_timeout=%d' % (group, test_timeout))
    if only:
        append += ' quenta.only=' + only
    accel = (['-accel', 'kvm', '-cpu', 'max'] if use_kvm()
             else ['-accel', 'tcg,thread=multi', '-cpu', 'max'])
    cmd = ['qemu-system-x86_64', '-machine', 'pc'] + accel + [
        '-smp', '1', '-m', '512M', '-display', 'none', '-vga', 'none',
        '-serial', 'stdio', '-monitor', 'none', '-no-reboot', '-nic', 'none',
        '-kernel', os.path.join(kroot, 'boot', 'vmlinuz-' + kver),
        '-initrd', initrd, '-append', append]
    start = time.monotonic()
    proc = subprocess.Popen(cmd, stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    res = {'results': {}, 'order': [], 'current': None, 'done': False,
           'panic': False, 'vm_timeout': False, 'timeouts': set(),
           'leftovers': {}, 'errors': []}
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
            if QEMU_FATAL.search(line):
                res['errors'].append('qemu: ' + line)
                deadline = time.monotonic() + 2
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


def run_group(args):
    log_path = args.log or os.path.join(
        tempfile.gettempdir(), 'vmrig-%s-%d.log' % (args.group, os.getpid()))
    with open(log_path, 'w') as log:
        res = boot(args.initrd, args.group, args.only, args.test_timeout,
                   args.vm_timeout, log)
    lines, passed, failed = verdicts(res, args.vm_timeout)
    if failed or args.verbose:
        with open(log_path) as f:
            sys.stdout.write(f.read())
        print('---- end of console of group %s ----' % args.group)
    for line in lines:
        print('vm: ' + line)
    print('vm: group %s took %.1fs' % (args.group, res['seconds']))
    print('%d passed, %d failed' % (passed, failed))
    if not args.log:
        os.remove(log_path)
    return 0 if failed == 0 else 1


# ----------------------------------------------------------------- selftest

def selftest(args):
    """Runs deliberate failures and checks that each is reported."""
    cases = [
        # (description, only, test timeout, vm timeout, expected verdict)
        ('a passing test passes', 'pass', 60, 300, r'^PASS rig-selftest/pass$'),
        ('a failing test fails', 'fail', 60, 300,
         r'^FAIL rig-selftest/fail: exit status 3$'),
        ('a hung test is killed by the per-test timeout', 'hang', 3, 300,
         r'^FAIL rig-selftest/hang: hung, killed by the per-test timeout$'),
        ('a test that leaves a module loaded fails', 'leftover', 60, 300,
         r'^FAIL rig-selftest/leftover: left modules loaded: i2c_dev'),
        # Booting may take most of the VM's time on a loaded machine: the
        # VM must be killed, during the test or before it.
        ('a hung VM is killed by the VM timeout', 'hang', 600, 45,
         r'^FAIL (rig-selftest/hang: )?VM hung.* killed after 45s$'),
        ('a kernel panic fails the test', 'panic', 60, 300,
         r'^FAIL rig-selftest/panic: kernel panic during the test$'),
    ]
    def one(i, case):
        what, only, tt, vt, want = case
        log_path = os.path.join(tmp, '%d.log' % i)
        with open(log_path, 'w') as log:
            res = boot(args.initrd, 'rig-selftest', only, tt, vt, log)
        lines, _, failed = verdicts(res, vt)
        expect_fail = not want.startswith('^PASS')
        ok = any(re.search(want, l) for l in lines) and (
            (failed > 0) == expect_fail)
        out = ['%s: %s (%.1fs)' % ('ok' if ok else 'BROKEN', what,
                                   res['seconds'])]
        out += ['    vm: ' + l for l in lines]
        if not ok:
            with open(log_path) as f:
                out.append(f.read())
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
    a.add_argument('--group', action='append', default=[])
    a.set_defaults(func=build_initramfs)
    a = sub.add_parser('run')
    a.add_argument('--initrd', required=True)
    a.add_argument('--group', required=True)
    a.add_argument('--only')
    a.add_argument('--test-timeout', type=int, default=300)
    a.add_argument('--vm-timeout', type=int, default=900)
    a.add_argument('--log')
    a.add_argument('--verbose', action='store_true')
    a.set_defaults(func=run_group)
    a = sub.add_parser('selftest')
    a.add_argument('--initrd', required=True)
    a.add_argument('--jobs', type=int, default=3)
    a.set_defaults(func=selftest)
    args = p.parse_args()
    sys.exit(args.func(args))


if __name__ == '__main__':
    main()
