# CLOCK.COM, for the DOS cases: writes DOS's time of day (int 21h, 2Ch) to standard output as
# "HH MM SS CC " (hours, minutes, seconds, hundredths), so that a batch file can take the time
# before and after a run.
#   as --32 -o clock.o clock.s && objcopy -O binary -j .text clock.o CLOCK.COM
	.code16
	.text
	mov $0x2c, %ah
	int $0x21
	mov %ch, %al
	call two
	mov %cl, %al
	call two
	mov %dh, %al
	call two
	mov %dl, %al
	call two
	mov $0x4c00, %ax
	int $0x21
# AL as two digits and a space; keeps CX and DX.
two:	push %dx
	aam
	add $0x3030, %ax
	push %ax
	mov %ah, %dl
	mov $2, %ah
	int $0x21
	pop %ax
	mov %al, %dl
	mov $2, %ah
	int $0x21
	mov $' ', %dl
	mov $2, %ah
	int $0x21
	pop %dx
	ret
