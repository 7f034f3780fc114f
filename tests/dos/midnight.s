# MIDNIGHT.COM, for the DOS cases: sets the BIOS's count of ticks to a second before midnight
# (0x1800B0 ticks a day), which DOS's time of day is read from, and stays resident on int 1Ch
# to wrap the count at midnight and raise the BIOS's midnight flag, as a PC's BIOS does and
# DOSBox's own does not (its clock goes on to 24:00:00).
#   as --32 -o midnight.o midnight.s && objcopy -O binary -j .text midnight.o MIDNIGHT.COM
	.code16
	.text
start:	jmp install
handler:
	push %ax
	push %ds
	mov $0x40, %ax
	mov %ax, %ds
	cmpw $0x18, 0x6e
	jb done
	ja wrap
	cmpw $0xb0, 0x6c
	jb done
wrap:	movw $0, 0x6c
	movw $0, 0x6e
	movb $1, 0x70
done:	pop %ds
	pop %ax
	ljmp *%cs:(old + 0x100)
old:	.long 0
install:
	mov $0x351c, %ax
	int $0x21
	mov %bx, old + 0x100
	mov %es, old + 0x102
	mov $0x251c, %ax
	mov $handler + 0x100, %dx
	int $0x21
	mov $0x40, %ax
	mov %ax, %es
	cli
	movw $0x9e, %es:0x6c
	movw $0x18, %es:0x6e
	sti
	mov $0x20, %dx # paragraphs kept, the PSP's among them: more than the handler needs
	mov $0x3100, %ax
	int $0x21
