; hello.asm - a small DOS program, written with leading-zero hexadecimal literals
	org	0100h

start:	mov	ah,09h			; print the string at ds:dx
	mov	dx,offset message
	int	021h
	mov	cx,010			; a decimal with a leading zero: rewritten too
	mov	al,0x1F			; the 0x form is left alone
	and	al,0Fh
	mov	bx,buf0FF		; an identifier, not a literal
	mov	ax,04C00h		; end the program
	int	021h

message	db	'Hello, 0FFh stays inside quotes',0Dh,0Ah,'$'
buf0FF	db	010h dup (0)
