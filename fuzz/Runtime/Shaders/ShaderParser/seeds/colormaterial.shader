2Shader "CM" { SubShader { Pass { ColorMaterial junk
 {}() Emission ColorMask Off RGBA0 ColorMask [_CM] } } }