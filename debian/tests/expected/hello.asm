; hello.asm - a small DOS program, written with leading-zero hexadecimal literals
	org	$100h

start:	mov	ah,$9h			; print the string at ds:dx
	mov	dx,offset message
	int	$21h
	mov	cx,$10			; a decimal with a leading zero: rewritten too
	mov	al,0x1F			; the 0x form is left alone
	and	al,$Fh
	mov	bx,buf0FF		; an identifier, not a literal
	mov	ax,$4C00h		; end the program
	int	$21h

message	db	'Hello, 0FFh stays inside quotes',$Dh,$Ah,'$'
buf0FF	db	$10h dup (0)
