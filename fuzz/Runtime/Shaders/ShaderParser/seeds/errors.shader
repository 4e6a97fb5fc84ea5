0Shader "E" {
#error broken
SubShader { Pass { Category } } }