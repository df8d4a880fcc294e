/* The bundled article tools, linked in whole and ended by a NUL. */
	.section .rodata
	.global tarno_article_tools_js
	.global tarno_article_tools_js_end
tarno_article_tools_js:
	.incbin TARNO_ARTICLE_TOOLS
tarno_article_tools_js_end:
	.byte 0
	.section .note.GNU-stack,"",@progbits
