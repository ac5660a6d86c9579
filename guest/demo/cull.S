# Screen-edge culling, the compares a widescreen configuration widens. Every site has a
# global label so the build can list its address in game.toml.
    .set noreorder
    .text

# int cull_object_visible(int sx, int r): is any of sx - r .. sx + r on the 320-pixel screen?
    .globl cull_object_visible
    .type cull_object_visible, @function
cull_object_visible:
    addu  $t0, $a0, $a1            # right edge
    subu  $t1, $a0, $a1            # left edge
    .globl ws_cull_left
ws_cull_left:
    slti  $t2, $t0, 0              # right edge left of the screen: culled
    bnez  $t2, 1f
    nop
    .globl ws_cull_right
ws_cull_right:
    slti  $v0, $t1, 320            # left edge before the right side: visible
    jr    $ra
    nop
1:  jr    $ra
    move  $v0, $zero

# int cull_sprite_visible(int sx, int sy): a point sprite's anchor on screen (x, then y).
    .globl cull_sprite_visible
    .type cull_sprite_visible, @function
cull_sprite_visible:
    .globl ws_sprite_bltz
ws_sprite_bltz:
    bltz  $a0, 1f                  # left of the screen
    .globl ws_sprite_right
ws_sprite_right:
    slti  $v0, $a0, 320            # (delay slot) before the right edge
    beqz  $v0, 1f
    nop
    bltz  $a1, 1f
    nop
    slti  $v0, $a1, 241            # above the bottom edge
    jr    $ra
    nop
1:  jr    $ra
    move  $v0, $zero
