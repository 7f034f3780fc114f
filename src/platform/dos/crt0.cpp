// DOS build: the start of zelkorn.exe, at offset 0x100 of the one 64 KiB segment that holds the
// program's code, data and stack (CS = DS = ES = SS = the PSP's), and the Ctrl-C handler that
// takes an unfinished list with it.
#include <cstdint>

extern "C" {
extern void (*__init_array_start[])();
extern void (*__init_array_end[])();
char zk_armed;         // 1: the new list's file exists, under the name below; 2: it is
                       // taking LIST.CM's place
char zk_tmpname[16];
[[noreturn]] void zk_start();
}

int main(int n, char **argv);

__asm__(".section .text.start,\"ax\"\n"
	".code16\n"
	".globl _start\n"
	"_start:\n"
	"	cli\n"
	"	mov %cs, %ax\n"
	"	mov %ax, %ds\n"
	"	mov %ax, %es\n"
	"	mov %ax, %ss\n"
	"	mov $0xfffc, %esp\n" // its top half zero, as 32-bit addressing needs
	"	sti\n"
	"	cld\n"
	"	mov $__bss_start, %di\n"
	"	mov $__bss_end, %cx\n"
	"	sub %di, %cx\n"
	"	xor %al, %al\n"
	"	rep stosb\n"
	"	calll zk_start\n"
	// Ctrl-C or Ctrl-Break, from DOS: the unfinished list goes, and the run ends.
	".globl zk_int23\n"
	"zk_int23:\n"
	"	push %ds\n"
	"	push %cs\n"
	"	pop %ds\n"
	"	cmpb $2, zk_armed\n" // the new list is taking LIST.CM's place: the run goes on
	"	jne 0f\n"
	"	pop %ds\n"
	"	iret\n"
	"0:	cmpb $0, zk_armed\n"
	"	je 1f\n"
	"	mov $zk_tmpname, %dx\n"
	"	mov $0x41, %ah\n"
	"	int $0x21\n"
	"1:	mov $0x4c82, %ax\n" // ERRORLEVEL 130, as a shell has it for Ctrl-C
	"	int $0x21\n"
	".code16gcc\n"
	".text\n");

void zk_start()
{
	for (void (**f)() = __init_array_start; f < __init_array_end; f++)
		(*f)();
	static char name[] = "ZELKORN.EXE";
	static char *argv[] = {name, nullptr};
	// main takes the command line from the PSP itself (sys_args).
	int st = main(1, argv);
	__asm__ volatile("int $0x21" : : "a"((uint16_t)(0x4c00 | (st & 0xff))));
	for (;;)
		;
}
