2Shader "D" {
#warning careful here
#line 40
/* nested /* comment */ still */
SubShader { Pass { "string
spanning" } }
// trailing
}