// SPDX-License-Identifier: GPL-2.0
/*
 * Guest check of the emulator: RFLAGS after a failed cmpxchg16b.
 *
 * The kernel's SLUB allocator uses cmpxchg16b on its fast path. Some
 * emulators (qemu's TCG before 8.0) compute the flags of a cmpxchg16b from
 * a stale lazy-flags record, so RFLAGS then carries the bits of whatever
 * value an earlier instruction left as its flags source, typically a
 * pointer. An interrupt that saves and restores those flags makes the
 * guest double-fault at random.
 *
 * The sequence below leaves a pointer-like value as the pending flags
 * source (add), then a memory load and a logic operation, then a
 * cmpxchg16b that fails. Hardware and a sound emulator show only the
 * arithmetic flags, IF and the always-one bit 1 afterwards. The value's
 * stray bits are reserved bits only (3, 5, 15, 22 and the upper half), so
 * that even a faulty emulator that hands them to an interrupt's iretq
 * keeps the program running.
 *
 * Prints one line and exits 0 when RFLAGS is sound or the CPU does not
 * offer cmpxchg16b (the guest kernel then never uses it), 1 when not.
 */
#include <cpuid.h>
#include <stdint.h>
#include <stdio.h>

#define X86_CF 0x0001UL
#define X86_FIXED1 0x0002UL
#define X86_PF 0x0004UL
#define X86_AF 0x0010UL
#define X86_ZF 0x0040UL
#define X86_SF 0x0080UL
#define X86_IF 0x0200UL
#define X86_OF 0x0800UL
#define X86_ARITH (X86_CF | X86_PF | X86_AF | X86_ZF | X86_SF | X86_OF)
#define CPUID1_ECX_CX16 (1U << 13)

#define STALE_SOURCE 0xffff888000408028UL

struct pair {
	uint64_t lo, hi;
} __attribute__((aligned(16)));

int main(void)
{
	unsigned int eax, ebx, ecx, edx;
	struct pair mem = { 0x1111, 0x2222 };
	uint64_t source = STALE_SOURCE, sum = 1, logic, flags;
	uint64_t old_lo = 0, old_hi = 0;

	if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx) ||
	    !(ecx & CPUID1_ECX_CX16)) {
		printf("vmtest-cx16: the CPU does not offer cmpxchg16b: not used by the guest\n");
		return 0;
	}

	__asm__ volatile("pushq $0x202\n\t"
			 "popfq\n\t"
			 "addq %[source], %[sum]\n\t"
			 "movq %[lo], %[logic]\n\t"
			 "andq %[logic], %[logic]\n\t"
			 "lock cmpxchg16b %[mem]\n\t"
			 "pushfq\n\t"
			 "popq %[flags]"
			 : [sum] "+&r"(sum), [logic] "=&r"(logic),
			   [flags] "=&r"(flags), [mem] "+m"(mem),
			   "+a"(old_lo), "+d"(old_hi)
			 : [source] "r"(source), [lo] "m"(mem.lo),
			   "b"(0UL), "c"(0UL)
			 : "cc", "memory");

	if (old_lo != 0x1111 || old_hi != 0x2222 || mem.lo != 0x1111) {
		printf("vmtest-cx16: cmpxchg16b did not fail as it must (rdx:rax %#lx:%#lx)\n",
		       (unsigned long)old_hi, (unsigned long)old_lo);
		return 1;
	}
	if ((flags & ~(X86_ARITH | X86_IF | X86_FIXED1)) ||
	    !(flags & X86_IF) || !(flags & X86_FIXED1) || (flags & X86_ZF)) {
		printf("vmtest-cx16: BAD RFLAGS %#lx after a failed cmpxchg16b (sound: only arithmetic flags, IF and bit 1; ZF clear)\n",
		       (unsigned long)flags);
		return 1;
	}
	printf("vmtest-cx16: RFLAGS %#lx after a failed cmpxchg16b: sound\n",
	       (unsigned long)flags);
	return 0;
}
